// The life of the client's identities: the anonymous session created and refreshed, the user's login (which merges
// the anonymous identity into the account), the check with the service, and logout. Every change goes to the
// session store first and to the in-memory slot second.

#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"

#include <fmt/format.h>

namespace tovix::api {

namespace {

constexpr const char* kHeldLogTarget = "tovix_core::api::client";

// Builds the answer from memory alone, so the account details and merge status stay empty. The
// subject is whatever the secret was stored with: the anonymous identity's id from
// keep_anonymous(), the session id from complete_login().
SessionInfo held_info(const Secret& secret, IdentityType type) {
  return SessionInfo{.identity_type = type,
                     .subject_id = secret.sub_id,
                     .user = {},
                     .expires_at = secret.expires_at,
                     .merge_status = {}};
}

}  // namespace

// The lock spans both the store's write and the change to held_, so a retry in store_held() cannot
// slip in between and write an older value over this one. The store's error is returned even
// though the value is held; callers that can go on with a held value drop it.
Result<void> ApiClient::keep_or_hold(std::string_view key, std::string value) {
  std::lock_guard one_write(held_lock_);
  auto kept = store_->keep(key, value);
  if (kept) {
    // An older value held under this key is now outdated; left in place, the next store_held()
    // would write it over the one just stored.
    if (auto found = held_.find(key); found != held_.end()) held_.erase(found);
    return kept;
  }
  tovix::log::emit(
      kHeldLogTarget, tovix::log::Level::err,
      fmt::format("credential {} is held for this run until the store takes it: {}", key, kept.error().message), {});
  // One value is held per key, the latest, together with the reason it was not stored.
  held_.insert_or_assign(std::string(key), Held{std::move(value), kept.error()});
  return kept;
}

// Drops the held copy along with the stored one, under one lock; a copy left in held_ would be
// written back by the next store_held() and revive a credential that was given up.
void ApiClient::forget_stored(std::string_view key) {
  std::lock_guard one_write(held_lock_);
  if (auto found = held_.find(key); found != held_.end()) held_.erase(found);
  store_->remove(key);
}

// Tries every held credential once. One that fails again stays held and does not stop the others
// from being tried.
void ApiClient::store_held() {
  std::lock_guard one_write(held_lock_);
  for (auto held = held_.begin(); held != held_.end();) {
    auto kept = store_->keep(held->first, held->second.value);
    if (!kept) {
      // The latest failure replaces the earlier one, so unkept() tells why the store refuses now,
      // not why it first did.
      held->second.why = std::move(kept.error());
      ++held;
      continue;
    }
    tovix::log::emit(kHeldLogTarget, tovix::log::Level::info,
                     fmt::format("credential {} held for this run is stored now", held->first), {});
    // The erase comes after the log line, which still reads the key through this iterator, and
    // hands back the next entry to go on with.
    held = held_.erase(held);
  }
}

// Reports changes, not the state: told_held_ remembers what the caller last heard. With two
// credentials held, the first call answers held and the next ones nothing; once both are stored,
// one call answers stored. Storing just one of the two is no news.
ApiClient::HeldNews ApiClient::held_news() {
  std::lock_guard one_write(held_lock_);
  if (!held_.empty() && !told_held_) {
    told_held_ = true;
    return {HeldNews::Kind::held, held_.begin()->second.why};
  }
  // Asks for told_held_ as well, so a credential that was held and stored between two calls is not
  // announced as stored to someone who never heard it was held.
  if (held_.empty() && told_held_) {
    told_held_ = false;
    return {HeldNews::Kind::stored, std::nullopt};
  }
  return {};
}

// Unlike held_news(), this leaves told_held_ alone and gives the same answer for as long as
// something is held. With several held, the reason is that of the first entry in held_.
std::optional<Error> ApiClient::unkept() const {
  std::lock_guard one_write(held_lock_);
  if (held_.empty()) return std::nullopt;
  return held_.begin()->second.why;
}

// Sends nothing. A user goes before an anonymous identity when both are there, and with neither
// the answer is a default SessionInfo, not an error.
SessionInfo ApiClient::session_info() const {
  auto lock = settled_lock();
  if (state_.user) return held_info(*state_.user, IdentityType::user);
  if (state_.anonymous) return held_info(*state_.anonymous, IdentityType::anonymous);
  return SessionInfo{};
}

// Common end of creating and refreshing. The token and signing secret are moved into the secret,
// but the id and expiry are copied, because the returned SessionInfo takes them from the answer
// afterwards.
ApiResult<SessionInfo> ApiClient::keep_anonymous(AnonymousResponse answer) {
  Secret secret{std::move(answer.anonymous_token), std::move(answer.signing_secret), answer.anonymous_identity_id,
                answer.expires_at};
  // The service has let the old token go: one the store cannot take now is still the one to use, held in memory
  // and stored once the store answers, or the next request would be refused and cost the identity.
  (void)keep_or_hold("anonymous", secret.to_json());
  {
    // Taken only after the store's write is over, so readers of the state do not wait for a slow
    // store.
    std::lock_guard lock(state_lock_);
    state_.anonymous = std::move(secret);
  }
  return SessionInfo{.identity_type = IdentityType::anonymous,
                     .subject_id = std::move(answer.anonymous_identity_id),
                     .user = {},
                     .expires_at = std::move(answer.expires_at),
                     .merge_status = {}};
}

// A failed request or an unreadable answer returns before anything is stored, so the identity in
// use, if there is one, stays as it was.
ApiResult<SessionInfo> ApiClient::create_anonymous_session(std::string_view language) {
  const std::string body = client_info(language).to_json();
  auto text = call(EndpointId::anonymous_create, {}, body, language);
  if (!text) return std::unexpected(std::move(text.error()));
  auto answer = read_answer<AnonymousResponse>(*text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return keep_anonymous(std::move(*answer));
}

// The credentials and the body are taken under one lock, so the token and the installation id come
// from the same state; the lock is released before the request goes out.
ApiResult<SessionInfo> ApiClient::refresh_anonymous_session(std::string_view language) {
  Credentials picked_anonymous;
  std::string body;
  {
    auto lock = settled_lock();
    if (!state_.anonymous) return std::unexpected(ApiError::local("no_anonymous_session"));
    picked_anonymous = picked(Credentials::anonymous(*state_.anonymous));
    body = ClientInfo::for_request(state_.description, state_.install_id, language).to_json();
  }
  // Folds a failed request and an unreadable answer into one result, so both go through the same
  // check below.
  auto answer = [&]() -> ApiResult<AnonymousResponse> {
    auto text = call(EndpointId::anonymous_refresh, {}, body, picked_anonymous, language);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_answer<AnonymousResponse>(*text);
  }();
  if (answer) return keep_anonymous(std::move(*answer));
  // Only an invalid session costs the identity. After any other error, a network failure for
  // instance, it is kept for a later try.
  if (!is_session_invalid(answer.error())) return std::unexpected(std::move(answer.error()));
  // The service no longer knows this identity: start a new one.
  forget_stored("anonymous");
  {
    std::lock_guard lock(state_lock_);
    state_.anonymous.reset();
  }
  return create_anonymous_session(language);
}

// With a user, the service is asked through me(); otherwise an anonymous session is refreshed, or
// created if there is none. The two flags are copied out so that the lock is not held over those
// calls, which take it themselves.
ApiResult<SessionInfo> ApiClient::ensure_session(std::string_view language) {
  bool has_user = false;
  bool has_anonymous = false;
  {
    auto lock = settled_lock();
    has_user = state_.user.has_value();
    has_anonymous = state_.anonymous.has_value();
  }
  if (has_user) {
    auto checked = me(language);
    if (checked) return checked;
    if (is_session_invalid(checked.error())) {
      // me() has signed out the user it asked for; one who signed in meanwhile stays.
      if (auto now = session_info(); now.identity_type == IdentityType::user) return now;
      // Created, not refreshed: complete_login() dropped the anonymous identity when the user
      // signed in.
      return create_anonymous_session(language);
    }
    return session_info();  // the service could not say; the user stays signed in here
  }
  if (has_anonymous) return refresh_anonymous_session(language);
  return create_anonymous_session(language);
}

ApiResult<SessionInfo> ApiClient::me(std::string_view language) {
  // Comes before the credentials are looked at: identities that could not be read would otherwise
  // pass for no session, and the caller would get an empty success instead of the error.
  if (auto read = identities_read(); !read) return std::unexpected(std::move(read.error()));
  // Kept for the whole call, so that a refusal signs out the user this request was made for and
  // not whoever is signed in by then.
  const Credentials credentials = credentials_for(EndpointId::me);
  if (credentials.kind == Credentials::Kind::none) return SessionInfo{};  // not sent without a session
  auto answer = [&]() -> ApiResult<MeResponse> {
    auto text = call(EndpointId::me, {}, "", credentials, language);
    if (!text) return std::unexpected(std::move(text.error()));
    return read_answer<MeResponse>(*text);
  }();
  if (!answer) {
    if (is_session_invalid(answer.error())) clear_user_session_for(credentials);
    return std::unexpected(std::move(answer.error()));
  }
  if (answer->identity_type == "user")
    return SessionInfo{.identity_type = IdentityType::user,
                       .subject_id = {},
                       .user = std::move(answer->user),
                       .expires_at = {},
                       .merge_status = {}};
  // Any identity type other than "user" ends here and is reported as anonymous.
  return SessionInfo{.identity_type = IdentityType::anonymous,
                     .subject_id = std::move(answer->anonymous_identity_id),
                     .user = {},
                     .expires_at = std::move(answer->expires_at),
                     .merge_status = {}};
}

ApiResult<EmailCodeResponse> ApiClient::send_email_code(std::string_view email, std::string_view purpose,
                                                        std::string_view language) {
  json::Writer body;
  body.begin_object();
  // Writes its members into the object already open, so the client's fields and the ones below lie
  // side by side in one flat object.
  client_info(language).write_fields(body);
  body.member("email", email);
  body.member("purpose", purpose);
  body.end_object();
  auto text = call(EndpointId::email_code_send, {}, body.text(), language);
  if (!text) return std::unexpected(std::move(text.error()));
  return read_answer<EmailCodeResponse>(*text);
}

// Common body of the registrations and logins. The pairs in own are views, so the caller's strings
// must live until this returns.
std::string ApiClient::login_body(std::string_view language,
                                  const std::vector<std::pair<std::string_view, std::string_view>>& own) const {
  json::Writer body;
  body.begin_object();
  // Held until the body is finished: the anonymous token is written through a view into state_,
  // which must not change meanwhile.
  auto lock = settled_lock();
  ClientInfo::for_request(state_.description, state_.install_id, language).write_fields(body);
  for (const auto& [key, value] : own) body.member(key, value);
  // The service merges the anonymous identity into the account; without one the key still goes, empty.
  body.member("anonymousToken", state_.anonymous ? std::string_view(state_.anonymous->token) : std::string_view());
  body.end_object();
  return body.take();
}

ApiResult<SessionInfo> ApiClient::register_email(std::string_view email, std::string_view code,
                                                 const std::optional<std::string>& username,
                                                 const std::optional<std::string>& password,
                                                 std::string_view language) {
  // A username or password that was not given is sent as an empty string, not left out.
  std::string body = login_body(language, {{"email", email},
                                           {"code", code},
                                           {"username", username ? std::string_view(*username) : std::string_view()},
                                           {"password", password ? std::string_view(*password) : std::string_view()}});
  return complete_login(EndpointId::register_email, std::move(body), language);
}

ApiResult<SessionInfo> ApiClient::register_username(std::string_view username, std::string_view password,
                                                    std::string_view language) {
  return complete_login(EndpointId::register_username,
                        login_body(language, {{"username", username}, {"password", password}}), language);
}

ApiResult<SessionInfo> ApiClient::login_email(std::string_view email, std::string_view code,
                                              std::string_view language) {
  return complete_login(EndpointId::login_email, login_body(language, {{"email", email}, {"code", code}}), language);
}

ApiResult<SessionInfo> ApiClient::login_username(std::string_view username, std::string_view password,
                                                 std::string_view language) {
  return complete_login(EndpointId::login_username,
                        login_body(language, {{"username", username}, {"password", password}}), language);
}

// Common end of the registrations and logins. Until the answer has been read nothing changes here,
// so a refused login leaves the anonymous session usable.
ApiResult<SessionInfo> ApiClient::complete_login(EndpointId id, std::string_view body, std::string_view language) {
  auto text = call(id, {}, body, language);
  if (!text) return std::unexpected(std::move(text.error()));
  auto answer = read_answer<LoginResponse>(*text);
  if (!answer) return std::unexpected(std::move(answer.error()));
  Secret secret{std::move(answer->token), std::move(answer->signing_secret), answer->session_id, answer->expires_at};
  {
    // Covers the store and the memory together; two logins finishing at once could otherwise leave
    // one user stored and the other in state_.
    std::lock_guard one_change(user_change_lock_);
    // The service has merged the anonymous identity into the account: a sign-in the store cannot take now is held
    // for this run (unkept() says why) and stored once the store answers.
    (void)keep_or_hold("user", secret.to_json());
    // Removed only after the user was handed to the store, so a program that stops in between
    // finds both entries rather than neither.
    forget_stored("anonymous");
    std::lock_guard lock(state_lock_);
    // Both slots change under one hold of the lock, so no reader holding it sees two identities or
    // none halfway through.
    state_.user = std::move(secret);
    state_.anonymous.reset();
    ++sign_ins_;
  }
  return SessionInfo{.identity_type = IdentityType::user,
                     .subject_id = std::move(answer->session_id),
                     .user = std::move(answer->user),
                     .expires_at = std::move(answer->expires_at),
                     .merge_status = std::move(answer->merge_status)};
}

ApiResult<void> ApiClient::request_password_reset(std::string_view email, std::string_view language) {
  json::Writer body;
  body.begin_object();
  client_info(language).write_fields(body);
  body.member("email", email);
  body.end_object();
  auto text = call(EndpointId::password_reset_request, {}, body.text(), language);
  if (!text) return std::unexpected(std::move(text.error()));
  // The answer's text is not read; that the call succeeded is all the caller learns.
  return {};
}

// The body carries only the reset token and the new password, without the client's fields, and the
// sessions held here are left as they are.
ApiResult<void> ApiClient::confirm_password_reset(std::string_view token, std::string_view new_password,
                                                  std::string_view language) {
  json::Writer body;
  body.begin_object();
  body.member("token", token);
  body.member("newPassword", new_password);
  body.end_object();
  auto text = call(EndpointId::password_reset_confirm, {}, body.text(), language);
  if (!text) return std::unexpected(std::move(text.error()));
  return {};
}

ApiResult<SessionInfo> ApiClient::logout(std::string_view language) {
  // The local logout happens whatever the service answers; without a user nothing is sent.
  (void)call(EndpointId::logout, {}, "", language);
  // Follows the request, which still needs the user's credentials to tell the service whose
  // session ends.
  clear_user_session();
  // The result is that of the session which follows, so an error here does not mean the user is
  // still signed in.
  return ensure_session(language);
}

}  // namespace tovix::api
