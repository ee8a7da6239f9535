#pragma once
// The credentials the cloud client holds and where they survive restarts: the operating system's credential store,
// with a map in memory for when that store fails.

#include <atomic>
#include <cstdint>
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

// The identity one request acts for: none, or a copy of the anonymous or the user Secret.
struct Credentials {
  enum class Kind { none, anonymous, user };
  Kind kind = Kind::none;
  Secret secret;
  // The client's sign-in count when these were picked from its slots; none for credentials made elsewhere, whose
  // request then counts as sent for whoever is signed in when it goes out.
  std::optional<std::uint64_t> sign_in;

  static Credentials none() { return {}; }
  static Credentials anonymous(Secret s) { return {Kind::anonymous, std::move(s), std::nullopt}; }
  static Credentials user(Secret s) { return {Kind::user, std::move(s), std::nullopt}; }
};

enum class IdentityType { none, anonymous, user };

constexpr auto json_enum(IdentityType) {
  using enum IdentityType;
  return json::enumeration<IdentityType>("IdentityType", {{none, "none"}, {anonymous, "anonymous"}, {user, "user"}});
}

// An account, as the service sends it.
struct UserInfo {
  std::int64_t id = 0;
  std::string username;
  std::string email;

  bool operator==(const UserInfo&) const = default;

  static auto json_record() {
    using json::field;
    return json::record("UserInfo", field("id", &UserInfo::id), field("username", &UserInfo::username).or_default(),
                        field("email", &UserInfo::email).or_default())
        .accept_array();
  }
};

// What a login moved from the anonymous identity into the account.
struct MergeStatus {
  std::string status;
  std::int64_t merged_profiles = 0;
  std::int64_t merged_basemaps = 0;
  std::int64_t merged_mobile_tokens = 0;

  bool operator==(const MergeStatus&) const = default;

  static auto json_record() {
    using json::field;
    return json::record("MergeStatus", field("status", &MergeStatus::status).or_default(),
                        field("mergedProfiles", &MergeStatus::merged_profiles).or_default(),
                        field("mergedBasemaps", &MergeStatus::merged_basemaps).or_default(),
                        field("mergedMobileTokens", &MergeStatus::merged_mobile_tokens).or_default())
        .accept_array();
  }
};

// The snapshot of the current identity; written for the page in this member order, absent values as null.
struct SessionInfo {
  IdentityType identity_type = IdentityType::none;
  std::optional<std::string> subject_id;
  std::optional<UserInfo> user;
  std::optional<std::string> expires_at;
  std::optional<MergeStatus> merge_status;

  bool operator==(const SessionInfo&) const = default;

  static auto json_record() {
    using json::field;
    return json::record("SessionInfo", field("identityType", &SessionInfo::identity_type),
                        field("subjectId", &SessionInfo::subject_id), field("user", &SessionInfo::user),
                        field("expiresAt", &SessionInfo::expires_at), field("mergeStatus", &SessionInfo::merge_status));
  }
};

// Answer of POST /auth/anonymous.
struct AnonymousResponse {
  std::optional<std::string> anonymous_identity_id;
  std::string anonymous_token;
  std::string signing_secret;
  std::optional<std::string> expires_at;

  static auto json_record() {
    using json::field;
    return json::record("AnonymousResponse", field("anonymousIdentityId", &AnonymousResponse::anonymous_identity_id),
                        field("anonymousToken", &AnonymousResponse::anonymous_token),
                        field("signingSecret", &AnonymousResponse::signing_secret),
                        field("expiresAt", &AnonymousResponse::expires_at))
        .accept_array();
  }
};

// Answer of the login and registration endpoints.
struct LoginResponse {
  std::string token;
  std::string signing_secret;
  std::optional<std::string> expires_at;
  std::optional<std::string> session_id;
  std::optional<std::string> client_type;
  UserInfo user;
  std::optional<MergeStatus> merge_status;

  static auto json_record() {
    using json::field;
    return json::record("LoginResponse", field("token", &LoginResponse::token),
                        field("signingSecret", &LoginResponse::signing_secret),
                        field("expiresAt", &LoginResponse::expires_at), field("sessionId", &LoginResponse::session_id),
                        field("clientType", &LoginResponse::client_type), field("user", &LoginResponse::user),
                        field("mergeStatus", &LoginResponse::merge_status))
        .accept_array();
  }
};

// Answer of GET /auth/me.
struct MeResponse {
  std::string identity_type;
  std::optional<std::string> expires_at;
  std::optional<std::string> anonymous_identity_id;
  std::optional<UserInfo> user;

  static auto json_record() {
    using json::field;
    return json::record("MeResponse", field("identityType", &MeResponse::identity_type),
                        field("expiresAt", &MeResponse::expires_at),
                        field("anonymousIdentityId", &MeResponse::anonymous_identity_id),
                        field("user", &MeResponse::user))
        .accept_array();
  }
};

// Answer of POST /auth/email-code/send.
struct EmailCodeResponse {
  std::optional<std::string> code_id;

  static auto json_record() {
    return json::record("EmailCodeResponse", json::field("codeId", &EmailCodeResponse::code_id)).accept_array();
  }
};

// What a store says of one entry: its value or none; or, from a keyring that is there but slow to answer, that it
// cannot say yet (`answered` false), which is not the same as having no such entry; or that the place that holds
// it cannot be read (`unreadable`, a sealed file that does not open, a locked keyring, or a keyring the system gave
// no thread to ask with), which is not an empty store either.
struct StoredEntry {
  bool answered = true;
  std::optional<std::string> value;
  std::optional<Error> unreadable;
  bool from_keyring = true;  // false: the keyring could not be reached and the store's fallback answered
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::optional<std::string> get(std::string_view key) = 0;
  virtual void set(std::string_view key, std::string_view value) = 0;
  virtual void remove(std::string_view key) = 0;
  // set(), failing where the value was not kept where the next start reads it (the keyring is locked, refused the
  // write, or has gone since it answered; no thread to make the write with; the sealed file standing in for no
  // keyring cannot be written), so that a value that must last is never taken for kept.
  virtual Result<void> keep(std::string_view key, std::string_view value) {
    set(key, value);
    return {};
  }
  // get(), telling a store that has not answered yet from one without the entry.
  virtual StoredEntry lookup(std::string_view key) {
    StoredEntry entry;
    entry.value = get(key);
    return entry;
  }
};

// Entries live in the credential store under `service`. Where the store fails, they go to a map in memory; where it
// cannot be reached at all (no bus, no Secret Service), also to `persisted` when given (a sealed file, so that they
// still survive a restart); reads then take the map's value, else the persisted one. A persisted place that is there
// but cannot be read is told as such by lookup(), never taken for an empty one, and a write to it that fails is
// logged. A keyring that is only slow is not a failing one: its writes land late, and lookup() says it has not
// answered, so that nothing is taken for missing. A locked keyring (its unlock refused) is unreadable to lookup(),
// and a write that a keyring which is there does not make is logged and failed by keep(). Values are never logged.
class KeyringSessionStore final : public SessionStore {
 public:
  KeyringSessionStore(std::string service, std::shared_ptr<platform::CredentialStore> keyring,
                      std::shared_ptr<platform::CredentialStore> persisted = nullptr);

  std::optional<std::string> get(std::string_view key) override;
  void set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;
  Result<void> keep(std::string_view key, std::string_view value) override;
  StoredEntry lookup(std::string_view key) override;

 private:
  // The entry's warning, and once per store what an unreachable keyring means for the person.
  void warn_unavailable(std::string_view key, const Error& error);
  // The map's value, else the persisted one; unreadable when the persisted place cannot be read.
  StoredEntry fallback_value(std::string_view key, bool persisted_too);

  std::string service_;
  std::shared_ptr<platform::CredentialStore> keyring_;
  std::shared_ptr<platform::CredentialStore> persisted_;
  std::atomic<bool> told_memory_only_{false};
  std::mutex fallback_lock_;
  std::map<std::string, std::string, std::less<>> fallback_;
  std::string told_unreadable_;  // under the fallback lock: the last unreadable persisted place logged
};

}  // namespace tovix::api
