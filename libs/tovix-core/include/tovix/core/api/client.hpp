#pragma once
// The process's one cloud client. Built once at start-up from the base URL, the client description and the
// session store, and shared by reference with every cloud command. This is the part start-up needs; the request
// pipeline grows here.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovix/base/error.hpp"
#include "tovix/core/api/session.hpp"

namespace tovix::api {

// The client's description of itself, sent with every request.
struct ClientDescription {
  std::string platform;
  std::string os_version;
  std::string app_version;
  std::string app_channel;
  std::string device_name;
};

struct HttpSettings {
  std::string user_agent;
  std::chrono::seconds request_timeout{15};
};

// The client's state under its mutex; the slots and the signature list change while the program runs.
struct ClientState {
  std::string base_url;
  ClientDescription description;
  std::string install_id;
  std::optional<Secret> anonymous;
  std::optional<Secret> user;
  std::vector<std::string> signature_required_for;
};

// The built-in base URL, without a trailing "/".
std::string default_base_url();

// The base URL from the value of TOVIX_API_BASE_URL: trimmed of white space, every trailing "/" removed; the
// built-in one when the value is absent, not UTF-8 or blank.
std::string base_url_from(const std::optional<std::string>& env_value);

// Path templates whose requests carry a signature when credentials are present; "{…}" matches one segment.
std::vector<std::string> default_signature_required_paths();

class ApiClient {
 public:
  // Reads the stored identities and the installation id (drawing and storing a new one when there is none).
  // Fails only when the random source fails.
  static Result<std::shared_ptr<ApiClient>> build(std::string base_url, ClientDescription description,
                                                  std::unique_ptr<SessionStore> store, HttpSettings http);

  ClientState state() const;
  const HttpSettings& http() const { return http_; }
  SessionStore& store() { return *store_; }

 private:
  ApiClient(std::unique_ptr<SessionStore> store, HttpSettings http, ClientState state);

  std::unique_ptr<SessionStore> store_;
  HttpSettings http_;
  mutable std::mutex state_lock_;
  ClientState state_;
};

}  // namespace tovix::api
