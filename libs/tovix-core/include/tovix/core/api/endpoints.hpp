#pragma once
// The one list of every request the program sends to the cloud API, with the facts that decide how each is built:
// method, path (with "{…}" for one segment and the query as sent), credentials, signing and the body's top-level
// keys in written order. A test walks every row against the fake service, so the code and this list cannot drift.

#include <span>
#include <string_view>

namespace tovix::api {

enum class AuthKind {
  none,       // no Authorization header
  anonymous,  // "Anonymous " + the anonymous token
  user,       // "Token " + the user token; not sent without one
  session,    // pick_credentials(): the user's, else the anonymous one, else none
};

enum class SignMark {
  never,      // carries no credentials and is not forced
  always,     // signing forced
  by_default, // a built-in template of the signature list: signed whenever it carries credentials
  if_listed,  // signed only when a bootstrap answer listed a matching template
};

enum class BodyShape {
  none,
  client_info,            // exactly the ClientInfo object
  client_info_then_keys,  // the ClientInfo keys, then `keys`
  keys,                   // `keys` only
};

struct Endpoint {
  std::string_view method;
  std::string_view path;
  AuthKind auth;
  SignMark signing;
  BodyShape body;
  std::string_view keys;    // comma-separated, in written order
  std::string_view answer;  // the answer's record; "" when the body is not read
};

std::span<const Endpoint> endpoint_catalogue();

}  // namespace tovix::api
