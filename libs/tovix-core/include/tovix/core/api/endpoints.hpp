#pragma once
// The one list of every request the program sends to the cloud API, with the facts that decide how each is built:
// method, path (with "{…}" for one segment and the query as sent), credentials, signing and the body's top-level
// keys in written order. Callers name a row by its EndpointId and ApiClient::call() takes method, path,
// credentials and signing from it, so these facts live here and nowhere else. A test walks every row against the
// fake service, so the code and this list cannot drift.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/core/api/error.hpp"

namespace tovix::api {

enum class EndpointId : std::uint8_t {
  // Sessions, accounts and bootstrap.
  bootstrap,
  anonymous_create,
  anonymous_refresh,
  me,
  email_code_send,
  register_email,
  register_username,
  login_email,
  login_username,
  password_reset_request,
  password_reset_confirm,
  logout,
  // Profile library.
  profiles_list,
  profile_get,
  profile_create,
  profile_save,
  profile_duplicate,
  profile_delete,
  templates_list,
  template_get,
  template_import,
  // App update, driver packages and feedback.
  app_update,
  driver_lookup,
  driver_subscribe,
  feedback_upload_session,
  feedback_log,
  // Base maps.
  basemaps_list,
  basemap_upload_session,
  basemap_upload_complete,
  basemap_download_url,
  basemap_thumbnail_url,
  basemap_delete,
};

enum class AuthKind {
  none,       // no Authorization header
  anonymous,  // "Anonymous " + the anonymous token
  user,       // "Token " + the user token; not sent without one
  session,    // pick_credentials(): the user's, else the anonymous one, else none
};

enum class SignMark {
  never,       // carries no credentials and is not forced
  always,      // signing forced
  by_default,  // a built-in template of the signature list: signed whenever it carries credentials
  if_listed,   // signed only when a bootstrap answer listed a matching template
};

enum class BodyShape {
  none,
  client_info,            // exactly the ClientInfo object
  client_info_then_keys,  // the ClientInfo keys, then `keys`
  keys,                   // `keys` only
};

struct Endpoint {
  EndpointId id;
  std::string_view method;
  std::string_view path;
  AuthKind auth;
  SignMark signing;
  BodyShape body;
  std::string_view keys;    // comma-separated, in written order
  std::string_view answer;  // the answer's record; "" when the body is not read
};

std::span<const Endpoint> endpoint_catalogue();
const Endpoint& endpoint(EndpointId id);

// The templates of the built-in signature list in its published order: the path of every row marked by_default
// and the paths no operation of the program sends but that the service signs all the same.
std::vector<std::string> default_signature_required_paths();

// The parts of a request that a row leaves to its caller.
struct EndpointTarget {
  // One value per "{…}" of the row's path, in order; each is written percent-encoded as one segment.
  std::vector<std::string_view> values{};
  // Appended to the row's path as it stands, already encoded: "&name=value" parts after the row's own query,
  // "?name=value" after a path without one.
  std::string_view extra_query{};
};

// The row's path with the values in place. A path value that is empty or a dot segment ("." or "..", which stay
// dot segments even encoded and so would move the request to another resource) names nothing the service keeps:
// "not_found", before any request. A count of values that does not fit the row is "internal_error".
ApiResult<std::string> endpoint_path(const Endpoint& row, const EndpointTarget& target);

}  // namespace tovix::api
