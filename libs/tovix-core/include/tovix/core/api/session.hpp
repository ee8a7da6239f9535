#pragma once
// The credentials the cloud client holds and where they survive restarts: the operating system's credential store,
// with a map in memory for when that store fails.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::api {

// A credential issued by the cloud service: the bearer token and the key of the request signature.
struct Secret {
  std::string token;
  std::string signing_secret;
  std::optional<std::string> sub_id;
  std::optional<std::string> expires_at;

  // The stored form: {"token","signing_secret","sub_id","expires_at"}, absent members as null.
  static Result<Secret> from_json(std::string_view text);
  std::string to_json() const;

  bool operator==(const Secret&) const = default;

  static auto json_record() {
    using json::field;
    return json::record("Secret", field("token", &Secret::token), field("signing_secret", &Secret::signing_secret),
                        field("sub_id", &Secret::sub_id), field("expires_at", &Secret::expires_at));
  }
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::optional<std::string> get(std::string_view key) = 0;
  virtual void set(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
};

// Entries live in the credential store under `service`; when the store fails, in a map that is never persisted.
// Values are never logged.
class KeyringSessionStore final : public SessionStore {
 public:
  KeyringSessionStore(std::string service, std::shared_ptr<platform::CredentialStore> keyring);

  std::optional<std::string> get(std::string_view key) override;
  void set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;

 private:
  std::string service_;
  std::shared_ptr<platform::CredentialStore> keyring_;
  std::mutex fallback_lock_;
  std::map<std::string, std::string, std::less<>> fallback_;
};

}  // namespace tovix::api
