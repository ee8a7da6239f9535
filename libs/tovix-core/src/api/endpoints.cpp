/*
 * Holds the table of service endpoints and turns a row of it into a request path. A row's position
 * equals its id, so finding a row is a plain array access, and a compile-time check stops the
 * build when the order slips. Building a path fills the row's placeholders from left to right with
 * percent-encoded values, after refusing a wrong number of values. The built-in signature list is
 * kept apart from the table, so a row newly marked by_default needs its path added there too.
 */
#include "tovix/core/api/endpoints.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "tovix/base/encoding.hpp"

namespace tovix::api {

namespace {

using enum AuthKind;
using enum SignMark;

using B = BodyShape;
using E = EndpointId;

// Each row gives id, method, path template, credential kind, signing mark, body shape, the body's
// keys separated by commas, and the name of the answer's record. Two rows may share a path: both
// anonymous rows post to /auth/anonymous, but creating sends no credentials and is never signed,
// while refreshing uses the anonymous ones and is always signed. The array takes its size from the
// rows, so a new row needs no count, only the place that matches its enumerator.
constexpr std::array kCatalogue{
    // Sessions, accounts and bootstrap.
    Endpoint{E::bootstrap, "POST", "/bootstrap", AuthKind::none, never, B::client_info, "", "Bootstrap"},
    Endpoint{E::anonymous_create, "POST", "/auth/anonymous", AuthKind::none, never, B::client_info, "",
             "AnonymousResponse"},
    Endpoint{E::anonymous_refresh, "POST", "/auth/anonymous", anonymous, always, B::client_info, "",
             "AnonymousResponse"},
    Endpoint{E::me, "GET", "/auth/me", session, if_listed, B::none, "", "MeResponse"},
    Endpoint{E::email_code_send, "POST", "/auth/email-code/send", AuthKind::none, never, B::client_info_then_keys,
             "email,purpose", "EmailCodeResponse"},
    Endpoint{E::register_email, "POST", "/auth/register/email", AuthKind::none, never, B::client_info_then_keys,
             "email,code,username,password,anonymousToken", "LoginResponse"},
    Endpoint{E::register_username, "POST", "/auth/register/username", AuthKind::none, never, B::client_info_then_keys,
             "username,password,anonymousToken", "LoginResponse"},
    Endpoint{E::login_email, "POST", "/auth/login/email", AuthKind::none, never, B::client_info_then_keys,
             "email,code,anonymousToken", "LoginResponse"},
    Endpoint{E::login_username, "POST", "/auth/login/username", AuthKind::none, never, B::client_info_then_keys,
             "username,password,anonymousToken", "LoginResponse"},
    Endpoint{E::password_reset_request, "POST", "/auth/password-reset/request", AuthKind::none, never,
             B::client_info_then_keys, "email", ""},
    Endpoint{E::password_reset_confirm, "POST", "/auth/password-reset/confirm", AuthKind::none, never, B::keys,
             "token,newPassword", ""},
    Endpoint{E::logout, "POST", "/auth/logout", user, if_listed, B::none, "", ""},
    // Profile library.
    Endpoint{E::profiles_list, "GET", "/profiles?pageSize=100&page={n}", session, if_listed, B::none, "",
             "Paginated<ProfileSummary>"},
    Endpoint{E::profile_get, "GET", "/profiles/{profileId}", session, if_listed, B::none, "", "ProfileDetail"},
    Endpoint{E::profile_create, "POST", "/profiles", session, if_listed, B::keys,
             "name,channels,configSchemaVersion,configData", "ProfileDetail"},
    Endpoint{E::profile_save, "PUT", "/profiles/{profileId}", session, if_listed, B::keys,
             "baseVersion,name,channels,configSchemaVersion,configData", "ProfileDetail"},
    Endpoint{E::profile_duplicate, "POST", "/profiles/{profileId}/duplicate", session, if_listed, B::none, "",
             "ProfileDetail"},
    Endpoint{E::profile_delete, "DELETE", "/profiles/{profileId}", session, if_listed, B::none, "", ""},
    Endpoint{E::templates_list, "GET", "/profile-templates?pageSize=100&page={n}", session, if_listed, B::none, "",
             "Paginated<ProfileTemplateSummary>"},
    Endpoint{E::template_get, "GET", "/profile-templates/{slug}", session, if_listed, B::none, "",
             "ProfileTemplateDetail"},
    Endpoint{E::template_import, "POST", "/profile-templates/{slug}/import", session, if_listed, B::keys, "name",
             "ProfileDetail"},
    // App update, driver packages and feedback.
    Endpoint{E::app_update, "GET", "/app-update", AuthKind::none, never, B::none, "", "AppUpdateResponse"},
    Endpoint{E::driver_lookup, "POST", "/driver-packages/lookup", session, by_default, B::keys, "dossier",
             "LookupWire"},
    Endpoint{E::driver_subscribe, "POST", "/driver-packages/notify/subscribe", session, if_listed, B::keys,
             "packageKey,requestId,email,language,deviceLabel", "SubscribeResponse"},
    Endpoint{E::feedback_upload_session, "POST", "/feedback/logs/upload-sessions", session, by_default, B::keys,
             "tag,filename,sizeBytes", "LogUploadSession"},
    // `phone` follows only when a phone is known.
    Endpoint{E::feedback_log, "POST", "/feedback/logs", session, by_default, B::keys,
             "tag,title,description,objectKey,deviceKey,sessionId", "LogCreatedResponse"},
    // Base maps.
    Endpoint{E::basemaps_list, "GET", "/basemaps?pageSize=100&page={n}", session, if_listed, B::none, "",
             "Paginated<BaseMap>"},
    Endpoint{E::basemap_upload_session, "POST", "/basemaps/upload-sessions", session, by_default, B::keys,
             "source,originalFilename,contentType,sizeBytes,width,height,sha256", "UploadSession"},
    Endpoint{E::basemap_upload_complete, "POST", "/basemaps/upload-sessions/{uploadSessionId}/complete", session,
             if_listed, B::keys, "actualSizeBytes,sha256", "BaseMapDetail"},
    Endpoint{E::basemap_download_url, "POST", "/basemaps/{baseMapId}/download-url", session, by_default, B::none, "",
             "PresignedUrl"},
    Endpoint{E::basemap_thumbnail_url, "POST", "/basemaps/{baseMapId}/thumbnail-url", session, by_default, B::none, "",
             "PresignedUrl"},
    Endpoint{E::basemap_delete, "DELETE", "/basemaps/{baseMapId}", session, if_listed, B::none, "", "DeleteResult"},
};

// endpoint() indexes the table by id.
constexpr bool rows_in_id_order() {
  // Only rows that exist are compared, so a new enumerator needs its row added in the same change,
  // including one at the end of the enumeration.
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (std::to_underlying(kCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(rows_in_id_order(), "the catalogue's rows come in the order of EndpointId");

// The built-in signature list, in its published order. It holds every catalogue row signed by default (a test
// checks that) and the runtime and sharing paths the service signs though no operation of the program sends them.
constexpr std::array<std::string_view, 10> kSignatureRequiredPaths{
    "/profiles/{profileId}/runtime-token",
    "/profiles/{profileId}/runtime-config",
    "/profiles/{profileId}/runtime-package",
    "/basemaps/upload-sessions",
    "/basemaps/{baseMapId}/download-url",
    "/basemaps/{baseMapId}/thumbnail-url",
    "/driver-packages/lookup",
    "/sharing/import",
    "/feedback/logs/upload-sessions",
    "/feedback/logs",
};

}  // namespace

// The span points at static data, so it stays valid for the whole run and callers may keep it.
std::span<const Endpoint> endpoint_catalogue() { return kCatalogue; }

// There is no range check: the id must be an enumerator that has a row. The reference stays valid
// for the whole run.
const Endpoint& endpoint(EndpointId id) { return kCatalogue[std::to_underlying(id)]; }

// Builds fresh strings on each call, so the caller may change its list without touching the
// built-in one.
std::vector<std::string> default_signature_required_paths() {
  return {kSignatureRequiredPaths.begin(), kSignatureRequiredPaths.end()};
}

// Joins the template's fixed text with the encoded values. For basemap_upload_complete and "u1",
// the first 26 characters are copied, then "u1", then "/complete" from behind the closing brace,
// which gives "/basemaps/upload-sessions/u1/complete".
ApiResult<std::string> endpoint_path(const Endpoint& row, const EndpointTarget& target) {
  // Placeholders are counted by their opening brace, in the path and in the query alike, so
  // "/app-update" wants 0 values and "/profiles?pageSize=100&page={n}" wants 1.
  const auto wanted = static_cast<std::size_t>(std::ranges::count(row.path, '{'));
  // This has to come before the loop: with equal counts each search for a brace below finds one,
  // so the substr offsets stay in range. A mismatch is a mistake of the calling code, hence
  // internal_error.
  if (target.values.size() != wanted)
    return std::unexpected(ApiError::local("internal_error", std::string(row.path) + " takes " +
                                                                 std::to_string(wanted) + " values, not " +
                                                                 std::to_string(target.values.size())));
  // Without a query this is npos, which is larger than any position found, so each placeholder
  // then counts as a path segment.
  const std::size_t query_start = row.path.find('?');
  std::string path;
  std::size_t at = 0;
  for (const std::string_view value : target.values) {
    const std::size_t open = row.path.find('{', at);
    // Percent-encoding does not help with these values: an empty one would turn
    // "/profiles/{profileId}" into the listing "/profiles/", and dots stay as they are, so ".."
    // would climb to the parent path. In a query they have no such meaning and are let through.
    if (open < query_start && (value.empty() || value == "." || value == ".."))
      return std::unexpected(ApiError::local(
          "not_found", "\"" + std::string(value) + "\" names nothing the service keeps: it cannot be a path segment"));
    path += row.path.substr(at, open - at);
    path += percent_encode(value);
    // Continues behind the closing brace, so the placeholder's name never reaches the result.
    at = row.path.find('}', open) + 1;
  }
  // Copies what follows the last placeholder, or the whole template when there is none, as `at` is
  // then still 0.
  path += row.path.substr(at);
  // Appended without encoding, so the caller encodes it and brings the right separator:
  // "&locale=zh-CN" on a row that already has a query, "?confirm=true" on one that has none.
  path += target.extra_query;
  return path;
}

}  // namespace tovix::api
