/*
 * Sends requests to the cloud service as one installation and turns each outcome into the answer's
 * text or an ApiError. call() takes the method, path and signing from an endpoint's row and checks
 * the credentials against it; send() and download() are given theirs, and all three log a failed
 * exchange. A service request needs the stored identities first, so settled_lock() tries to read
 * them and returns holding state_lock_, which guards state_, sign_ins_ and the settled flags.
 * settle() and the clearing of a user session do their slow store work outside that lock, under
 * locks of their own.
 */
#include "tovix/core/api/client.hpp"

#include <fmt/format.h>

#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/unicode_space.hpp"
#include "tovix/base/uuid.hpp"
#include "tovix/core/api/signing.hpp"

#ifndef TOVIX_DEFAULT_API_BASE_URL
#define TOVIX_DEFAULT_API_BASE_URL "https://api.tovix.app/api/v1"
#endif

namespace tovix::api {

namespace {

constexpr const char* kClientLogTarget = "tovix_core::api::client";

using json::is_utf8;

// The error body of the service: {"error": {code, message, traceId, details}}.
struct ServerErrorBody {
  std::string code;
  std::string message;
  std::optional<std::string> trace_id;
  std::optional<nlohmann::json> details;  // null counts as absent

  // The code has no default, so a body without one is not taken for the service's error and
  // error_from_answer falls back to the status.
  static auto json_record() {
    using json::field;
    return json::record("ServerErrorBody", field("code", &ServerErrorBody::code),
                        field("message", &ServerErrorBody::message).or_default(),
                        field("traceId", &ServerErrorBody::trace_id), field("details", &ServerErrorBody::details))
        .accept_array();
  }
};

struct ServerErrorEnvelope {
  ServerErrorBody error;

  static auto json_record() {
    return json::record("ServerErrorEnvelope", json::field("error", &ServerErrorEnvelope::error)).accept_array();
  }
};

// Used for statuses from 400 up. Those without a name of their own fall into two groups: 422 gives
// bad_request, 503 gives server_error.
std::string status_code(std::uint16_t status) {
  switch (status) {
    case 401:
      return "not_authenticated";
    case 403:
      return "permission_denied";
    case 404:
      return "not_found";
    case 409:
      return "version_conflict";
    case 429:
      return "rate_limited";
    default:
      return status < 500 ? "bad_request" : "server_error";
  }
}

// The service's own code goes before one derived from the status. A body in another form, say an
// HTML page sent with 502, gives server_error with the start of that page as the message. The
// status is set either way.
ApiError error_from_answer(std::uint16_t status, std::string_view text) {
  if (auto envelope = json::from_text<ServerErrorEnvelope>(text)) {
    ApiError error;
    error.code = std::move(envelope->error.code);
    error.message = std::move(envelope->error.message);
    error.trace_id = std::move(envelope->error.trace_id);
    error.details = std::move(envelope->error.details);
    error.status = status;
    return error;
  }
  ApiError error = ApiError::local(status_code(status), cut_message(text));
  error.status = status;
  return error;
}

// The unit is passed for its type only; its value is not used. Fractions are dropped, so 1999 ms
// count as 1 second, and a clock set before 1970 gives 0 instead of a negative number.
std::int64_t unix_count(std::chrono::system_clock::time_point t, auto unit) {
  const auto count = std::chrono::duration_cast<decltype(unit)>(t.time_since_epoch()).count();
  return count < 0 ? 0 : static_cast<std::int64_t>(count);
}

// "http://host..." with a host that is not loopback: send() refuses such requests.
bool plain_http_elsewhere(std::string_view url) {
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  // The host ends at the first slash, question mark or hash; a colon or @ further on belongs to
  // the path or query and must not be looked at.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  // An IPv6 host has colons of its own, so it is cut at its bracket: [::1]:8080 gives [::1]. With
  // no closing bracket, npos + 1 wraps to 0 and the host is empty.
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return !is_loopback_host(host);
}

}  // namespace

std::string default_base_url() { return TOVIX_DEFAULT_API_BASE_URL; }

// An unset value, one that is not UTF-8 and one of nothing but whitespace all give the default.
// Trailing slashes go because request paths are appended as they are and bring their own: a base
// ending in /api/v1// becomes one ending in /api/v1.
std::string base_url_from(const std::optional<std::string>& env_value) {
  if (!env_value || !is_utf8(*env_value)) return default_base_url();
  std::string_view value = unicode::trim_space(*env_value);
  if (value.empty()) return default_base_url();
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

// A status of 401 is enough, whatever the code says. The codes count without a status too, as in
// the not_authenticated error that call() makes before anything is sent.
bool is_session_invalid(const ApiError& error) {
  return error.code == "invalid_token" || error.code == "not_authenticated" || error.code == "authentication_failed" ||
         error.code == "desktop_session_replaced" || error.status == 401;
}

// The limit is in bytes and leaves out the ellipsis, which adds three more, so a cut message has
// at most 203.
std::string cut_message(std::string_view text) {
  constexpr std::size_t limit = 200;
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), the cut
  // moves back to where that character starts: for 198 letters and a three-byte character, end
  // goes from 200 over 199 to 198.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

namespace {

// The stored identities and installation id.
struct StoredIdentities {
  // Empty both for a missing entry and for one that cannot be parsed.
  std::optional<Secret> anonymous;
  std::optional<Secret> user;
  std::string install_id;    // empty: none stored
  bool from_keyring = true;  // false: a store standing in for an unreachable keyring answered
};

std::optional<Secret> secret_of(const StoredEntry& entry) {
  if (!entry.value) return std::nullopt;
  auto secret = Secret::from_json(*entry.value);
  if (!secret) return std::nullopt;  // an unreadable entry counts as no identity; the entry stays as it is
  return *secret;
}

// The identities; none while the store has not answered; the error of a place that holds them and cannot be read.
// Stops at the first entry not answered or not read: the next ones would only wait behind it, or fail alike.
Result<std::optional<StoredIdentities>> read_identities(SessionStore& store) {
  StoredIdentities found;
  StoredEntry entries[3];
  // The order matters: the entries are taken out by index after the loop.
  const char* const keys[3] = {"anonymous", "user", "install_id"};
  for (int i = 0; i < 3; ++i) {
    entries[i] = store.lookup(keys[i]);
    // Looked at before answered, so that a place known to be unreadable is told as an error and
    // not as a store that is merely slow.
    if (entries[i].unreadable) return std::unexpected(*entries[i].unreadable);
    // An empty optional means "not yet", which callers keep apart from an error and from a store
    // that answered and holds nothing.
    if (!entries[i].answered) return std::optional<StoredIdentities>();
    found.from_keyring = found.from_keyring && entries[i].from_keyring;
  }
  found.anonymous = secret_of(entries[0]);
  found.user = secret_of(entries[1]);
  // A missing id becomes the empty string, the sign for read_settled to draw one.
  found.install_id = entries[2].value.value_or("");
  return std::optional<StoredIdentities>(std::move(found));
}

// A new installation id, stored; only for a store that answered it has none. Under the installation's lock the
// store is asked again first: another program may have stored one meanwhile.
Result<std::string> draw_install_id(SessionStore& store, const InstallationLock& installation_lock) {
  // Declared outside the block so that the installation's lock is still held while keep() writes
  // the new id below; it is let go on return.
  std::shared_ptr<void> held;
  if (installation_lock) {
    auto taken = installation_lock();
    if (!taken) return std::unexpected(taken.error());
    held = std::move(*taken);
    StoredEntry stored = store.lookup("install_id");
    if (stored.unreadable) return std::unexpected(*stored.unreadable);
    // Silence is not proof that there is no id. Drawing one here could replace an id that is
    // stored already.
    if (!stored.answered)
      return std::unexpected(Error{std::string(platform::kCredentialStoreSlow), "the keyring has not answered yet"});
    if (stored.value && !stored.value->empty()) return std::move(*stored.value);
  }
  auto fresh = Uuid::random_v4();
  if (!fresh) return std::unexpected(fresh.error());
  std::string id = fresh->hyphenated();
  // The id is handed out only after it was stored. One used without being stored would be gone at
  // the next start, and the installation would appear as a new one.
  if (auto kept = store.keep("install_id", id); !kept) return std::unexpected(kept.error());
  return id;
}

// The identities with an installation id, drawn and stored when the store holds none; none while the store has
// not answered; the error of a place that cannot be read, or of the drawing.
Result<std::optional<StoredIdentities>> read_settled(SessionStore& store, const InstallationLock& installation_lock) {
  auto reading = read_identities(store);
  // An error, a store that has not answered and an id already present all pass through; an id is
  // drawn only when the store answered and had none.
  if (!reading || !*reading || !(*reading)->install_id.empty()) return reading;
  auto drawn = draw_install_id(store, installation_lock);
  if (!drawn) return std::unexpected(drawn.error());
  (*reading)->install_id = std::move(*drawn);
  return reading;
}

}  // namespace

Result<std::shared_ptr<ApiClient>> ApiClient::build(std::string base_url, ClientDescription description,
                                                    std::unique_ptr<SessionStore> store, HttpSettings http,
                                                    std::shared_ptr<const Clock> clock,
                                                    InstallationLock installation_lock) {
  ClientState state;
  state.base_url = std::move(base_url);
  state.description = std::move(description);
  // A failed reading does not end start-up except in the two cases below. The client is then built
  // unsettled, and settle() repeats the same reading when a request or a getter next needs the
  // identities.
  auto stored = read_settled(*store, installation_lock);
  std::optional<Error> unreadable;
  if (!stored) {
    // No thread to ask the keyring with, or no random source for the id, ends start-up; a keyring that did not
    // keep the id (locked, refused, gone) leaves the client waiting for it, as a slow one: the id is drawn and
    // stored again at the next request.
    const std::string& code = stored.error().code;
    if (code == platform::kCredentialStoreThreadRefused || code == "random_failed")
      return std::unexpected(stored.error());
    unreadable = stored.error();
  } else if (*stored) {
    state.anonymous = std::move((*stored)->anonymous);
    state.user = std::move((*stored)->user);
    state.install_id = std::move((*stored)->install_id);
  } else {
    tovix::log::emit(kClientLogTarget, tovix::log::Level::warn,
                     "the keyring has not answered yet; the stored identities are read once it does", {});
  }
  if (unreadable)
    tovix::log::emit(
        kClientLogTarget, tovix::log::Level::err,
        fmt::format("the stored credentials cannot be read ({}); cloud requests are refused until they can",
                    unreadable->message),
        {});
  // The defaults hold from the start, so listed paths are signed even before a bootstrap answer
  // has arrived.
  state.signature_required_for = default_signature_required_paths();
  // Only a warning, and the client is still built; the refusal comes later, from the
  // https_unless_loopback mark that send_unlogged puts on each request.
  if (plain_http_elsewhere(state.base_url))
    tovix::log::emit(kClientLogTarget, tovix::log::Level::warn,
                     "base URL uses plain http to a host that is not loopback; cloud requests will be refused", {});
  if (!clock) clock = shared_system_clock();
  auto client = std::shared_ptr<ApiClient>(
      new ApiClient(std::move(store), std::move(http), std::move(state), std::move(clock)));
  // The moves above emptied fields of the identities, not the optional around them, so has_value()
  // still tells whether the store answered. No lock is needed, as no other thread has the client
  // yet.
  client->settled_ = stored && stored->has_value() && !unreadable;
  client->installation_lock_ = std::move(installation_lock);
  client->unsettled_by_ = std::move(unreadable);
  return client;
}

// Returns true once the identities are in state_; after one success the store is not read again. A
// failed attempt leaves the reason in unsettled_by_, and the next caller tries anew.
bool ApiClient::settle() const {
  {
    std::lock_guard lock(state_lock_);
    if (settled_) return true;
  }
  std::lock_guard one_at_a_time(settle_lock_);
  {
    // Looked at again because another thread may have finished the reading while this one waited
    // for settle_lock_.
    std::lock_guard lock(state_lock_);
    if (settled_) return true;
  }
  // Read under settle_lock_ alone: a slow keyring holds up those who need the identities, but
  // state_lock_ stays free meanwhile.
  auto reading = read_settled(*store_, installation_lock_);
  if (!reading || !*reading) {
    std::lock_guard lock(state_lock_);
    // A store that merely has not answered clears an earlier error, so unsettled_error() then
    // reports slowness and not a stale cause.
    unsettled_by_ = reading ? std::nullopt : std::optional<Error>(reading.error());
    return false;
  }
  StoredIdentities& stored = **reading;
  std::lock_guard lock(state_lock_);
  // Nothing can have signed in meanwhile: every request waits for this.
  state_.anonymous = std::move(stored.anonymous);
  state_.user = std::move(stored.user);
  // The stored identities count as a sign-in of their own, so credentials stamped before this
  // carry an older number.
  ++sign_ins_;
  state_.install_id = std::move(stored.install_id);
  settled_ = true;
  unsettled_by_.reset();
  tovix::log::emit(kClientLogTarget, tovix::log::Level::info,
                   stored.from_keyring
                       ? "the keyring answered; stored identities read"
                       : "no keyring can be reached; stored identities read from where they are kept instead",
                   {});
  return true;
}

// Reads unsettled_by_ without locking; the caller holds state_lock_.
ApiError ApiClient::unsettled_error() const {
  if (unsettled_by_) return ApiError::local(unsettled_by_->code, unsettled_by_->message);
  return ApiError::local("credential_store_slow", "the keyring has not answered yet");
}

ApiResult<void> ApiClient::identities_read() const {
  auto lock = settled_lock();
  if (!settled_) return std::unexpected(unsettled_error());
  return {};
}

// The lock comes back even when settling failed, so whoever must not go on without the identities
// has to check settled_ under it. It must not be called with state_lock_ held: settle() takes that
// lock, and a std::mutex cannot be taken twice by one thread.
std::unique_lock<std::mutex> ApiClient::settled_lock() const {
  (void)settle();
  return std::unique_lock(state_lock_);
}

ApiClient::ApiClient(std::unique_ptr<SessionStore> store, HttpSettings http, ClientState state,
                     std::shared_ptr<const Clock> clock)
    : store_(std::move(store)), agent_(std::move(http)), clock_(std::move(clock)), state_(std::move(state)) {}

// Returns a copy, to be read without the lock. While the store is unread it has no identities and
// an empty installation id.
ClientState ApiClient::state() const {
  auto lock = settled_lock();
  return state_;
}

ClientInfo ApiClient::client_info(std::string_view language) const {
  auto lock = settled_lock();
  return ClientInfo::for_request(state_.description, state_.install_id, language);
}

// Stamps the credentials with the present sign-in's number, so a later rejection can be tied to
// the sign-in it was meant for. The caller holds state_lock_, which guards the counter.
Credentials ApiClient::picked(Credentials credentials) const {
  credentials.sign_in = sign_ins_;
  return credentials;
}

Credentials ApiClient::pick_credentials() const {
  auto lock = settled_lock();
  // A signed-in user goes before the anonymous session, which is used only when there is no user.
  if (state_.user) return picked(Credentials::user(*state_.user));
  if (state_.anonymous) return picked(Credentials::anonymous(*state_.anonymous));
  return picked(Credentials::none());
}

void ApiClient::clear_user_session() {
  clear_user_session_when([] { return true; });
}

void ApiClient::clear_user_session_for(const Credentials& rejected) {
  // A rejected anonymous session says nothing about the user's, which stays.
  if (rejected.kind != Credentials::Kind::user) return;
  // not after a later sign-in: the rejection was not for it
  clear_user_session_when([&] { return state_.user && state_.user->token == rejected.secret.token; });
}

// Goes by the number and not by a token, so it also works for a request that carried anonymous
// credentials or none.
void ApiClient::clear_user_session_of(std::uint64_t sign_in) {
  clear_user_session_when([&] { return state_.user && sign_ins_ == sign_in; });
}

// user_change_lock_ is held from the check to the reset, so two clearings cannot mix, while
// state_lock_ is let go during the store's work. still_meant runs under state_lock_: it may read
// state_ directly but must not call anything that takes that lock.
void ApiClient::clear_user_session_when(const std::function<bool()>& still_meant) {
  std::lock_guard one_change(user_change_lock_);
  {
    std::lock_guard lock(state_lock_);
    if (!still_meant()) return;
  }
  // The stored entry goes before the one in memory: should the program end in between, the session
  // does not return at the next start.
  forget_stored("user");
  std::lock_guard lock(state_lock_);
  state_.user.reset();
}

namespace {

// What may be logged of an address: everything before its query or fragment.
std::string_view without_query(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

// The query is left out because presigned addresses carry their signature there. The error's
// message, which may repeat text from the answer, is not logged either; a failure without an HTTP
// answer shows status=none.
void log_failure(std::string_view method, std::string_view target, const ApiError& error) {
  // One piece, read whole by people and tests in either console format.
  tovix::log::emit(kClientLogTarget, tovix::log::Level::warn,
                   fmt::format("cloud request failed: {} {} code={} status={}", method, without_query(target),
                               error.code, error.status ? std::to_string(*error.status) : "none"),
                   {});
}

}  // namespace

// Only session endpoints accept either identity. One that needs the user gets none when just an
// anonymous session exists, and call() then answers not_authenticated without sending.
Credentials ApiClient::credentials_for(EndpointId id) const {
  const AuthKind kind = endpoint(id).auth;
  if (kind == AuthKind::session) return pick_credentials();
  // Taken only after the session case has returned, since pick_credentials() takes the same lock
  // itself.
  auto lock = settled_lock();
  if (kind == AuthKind::user && state_.user) return picked(Credentials::user(*state_.user));
  if (kind == AuthKind::anonymous && state_.anonymous) return picked(Credentials::anonymous(*state_.anonymous));
  return picked(Credentials::none());
}

ApiResult<std::string> ApiClient::call(EndpointId id, const EndpointTarget& target, std::string_view body,
                                       std::string_view language) {
  return call(id, target, body, credentials_for(id), language);
}

ApiResult<std::string> ApiClient::call(EndpointId id, const EndpointTarget& target, std::string_view body,
                                       const Credentials& credentials, std::string_view language) {
  store_held();
  const Endpoint& row = endpoint(id);
  using Kind = Credentials::Kind;
  // Checked before anything is sent, because the caller may have passed credentials of any kind. A
  // session row accepts all kinds, even none. Refusals here and a path that cannot be built are
  // returned without a log line, as no request went out.
  switch (row.auth) {
    case AuthKind::none:
      if (credentials.kind != Kind::none)
        return std::unexpected(ApiError::local("internal_error", std::string(row.path) + " carries no credentials"));
      break;
    case AuthKind::anonymous:
      if (credentials.kind != Kind::anonymous) return std::unexpected(ApiError::local("no_anonymous_session"));
      break;
    case AuthKind::user:
      if (credentials.kind != Kind::user) return std::unexpected(ApiError::local("not_authenticated"));
      break;
    case AuthKind::session:
      break;
  }
  auto path = endpoint_path(row, target);
  if (!path) return std::unexpected(std::move(path.error()));
  // Other rows are signed as well when their path is in the list of signed paths and the request
  // carries credentials.
  const bool force_sign = row.signing == SignMark::always;
  // A row whose answer is not read succeeds on any success status, whatever its body.
  const AnswerUse use = row.answer.empty() ? AnswerUse::status_only : AnswerUse::body;
  auto answer = send_unlogged(row.method, *path, body, credentials, force_sign, language, use);
  if (!answer) log_failure(row.method, *path, answer.error());
  return answer;
}

ApiResult<std::string> ApiClient::send(std::string_view method, std::string_view path, std::string_view body,
                                       const Credentials& credentials, bool force_sign, std::string_view language) {
  auto answer = send_unlogged(method, path, body, credentials, force_sign, language);
  if (!answer) log_failure(method, path, answer.error());
  return answer;
}

// Takes a full address and sends neither the session's credentials nor the client's headers, so it
// does not wait for the stored identities.
ApiResult<DownloadedBody> ApiClient::download(const std::string& url, std::size_t body_limit) {
  auto answer = download_unlogged(url, body_limit);
  if (!answer) log_failure("GET", url, answer.error());
  return answer;
}

ApiResult<std::string> ApiClient::send_unlogged(std::string_view method, std::string_view path, std::string_view body,
                                                const Credentials& credentials, bool force_sign,
                                                std::string_view language, AnswerUse use) {
  std::string base_url;
  ClientInfo info;
  bool listed = false;
  std::uint64_t sign_in = 0;  // whose request this is, should the service say the desktop session was replaced
  {
    auto lock = settled_lock();
    // Sent before the stored identities are read, the request would go out as another installation.
    if (!settled_) return std::unexpected(unsettled_error());
    base_url = state_.base_url;
    info = ClientInfo::for_request(state_.description, state_.install_id, language);
    listed = requires_signature(path, state_.signature_required_for);
    // Credentials that were never stamped count as belonging to the present sign-in.
    sign_in = credentials.sign_in.value_or(sign_ins_);
  }
  // A listed path without credentials goes out unsigned. A forced signature without them is an
  // error below, so such a request is not sent at all.
  const bool sign = force_sign || (credentials.kind != Credentials::Kind::none && listed);
  // Kept as one string because the same bytes go into the header and, hashed, into the signature.
  const std::string info_header = info.header_value();

  HttpRequest request{.method = std::string(method),
                      .url = base_url + std::string(path),
                      .headers = {},
                      .body = std::string(body),
                      .https_unless_loopback = true,
                      .body_limit = kMaxAnswerBytes};
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Accept-Language", std::string(language)});
  request.headers.push_back({"X-Tovix-Client-Version", info.app_version});
  request.headers.push_back({"X-Tovix-Client-Info", info_header});
  // The type is named only when there is a body.
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  if (credentials.kind == Credentials::Kind::anonymous)
    request.headers.push_back({"Authorization", "Anonymous " + credentials.secret.token, true});
  if (credentials.kind == Credentials::Kind::user)
    request.headers.push_back({"Authorization", "Token " + credentials.secret.token, true});

  if (sign) {
    if (credentials.kind == Credentials::Kind::none) return std::unexpected(ApiError::local("missing_signing_secret"));
    {
      std::lock_guard lock(state_lock_);
      base_url = state_.base_url;
    }
    const std::string signed_path = signing::base_path(base_url) + std::string(path);
    // The timestamp counts seconds, while the nonce is made from milliseconds: at 1700000000123 ms
    // after 1970 the header says 1700000000.
    const std::string timestamp = std::to_string(unix_count(clock_->wall_now(), std::chrono::seconds{}));
    auto nonce = signing::make_nonce(unix_count(clock_->wall_now(), std::chrono::milliseconds{}));
    if (!nonce) return std::unexpected(ApiError::local("internal_error", nonce.error().message));
    // An empty body is hashed like any other, so the signed text has the same parts for each
    // request.
    const std::string body_digest = signing::sha256_hex(body);
    // Ties together the method, the path, the timestamp, the nonce and the digests of the body and
    // of the client info header. Each of them must be sent exactly as signed, or the service
    // computes another signature. The signing secret serves as the key and is not sent.
    const std::string to_sign = signing::string_to_sign(method, signed_path, body_digest, timestamp, *nonce,
                                                        signing::sha256_hex(info_header));
    request.headers.push_back({"X-Tovix-Timestamp", timestamp, true});
    request.headers.push_back({"X-Tovix-Nonce", *nonce, true});
    request.headers.push_back({"X-Tovix-Body-SHA256", body_digest, true});
    request.headers.push_back(
        {"X-Tovix-Signature", signing::hmac_sha256_hex(credentials.secret.signing_secret, to_sign), true});
    // The signature holds for this method and path only and would not fit the place a redirect
    // leads to.
    request.refuse_redirects = true;
  }

  auto answer = agent_.perform(std::move(request));
  // No answer came at all, so the error has no status, unlike those built from an answer below.
  if (!answer) return std::unexpected(ApiError::local("network_error", answer.error().message));

  if (answer->status < 400) {
    // Returned before the body is looked at: one that broke off or is not UTF-8 does not turn a
    // success into a failure here.
    if (use == AnswerUse::status_only) return std::string();
    if (answer->body_error)
      return std::unexpected(ApiError::local("invalid_response", "read body: " + *answer->body_error));
    // Callers parse the text as JSON, which has to be UTF-8, so other bytes are refused here under
    // the code used for unreadable answers.
    if (!is_utf8(answer->body))
      return std::unexpected(ApiError::local("invalid_response", "read body: stream did not contain valid UTF-8"));
    return std::move(answer->body);
  }
  // An error body that cannot be read counts as empty; the status then decides.
  const bool readable = !answer->body_error && is_utf8(answer->body);
  // With an empty text no envelope is found: a 503 whose body broke off becomes server_error with
  // an empty message.
  ApiError error = error_from_answer(answer->status, readable ? std::string_view(answer->body) : std::string_view());
  // Whatever the request carried: the replacement ends the desktop session of the user signed in when it went out.
  if (error.code == "desktop_session_replaced") clear_user_session_of(sign_in);
  return std::unexpected(std::move(error));
}

ApiResult<DownloadedBody> ApiClient::download_unlogged(const std::string& url, std::size_t body_limit) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.body_limit = body_limit;
  auto answer = agent_.perform(std::move(request));
  // The code tells the stages apart: basemap_download_failed when no answer or an error status
  // came, network_error when the body failed after a good status.
  if (!answer) return std::unexpected(ApiError::local("basemap_download_failed", answer.error().message));
  if (answer->status >= 400) {
    const bool readable = !answer->body_error && is_utf8(answer->body);
    // The body is not searched for the service's error envelope; its text, cut to 200 bytes, is
    // the message as it stands, or nothing when it cannot be read.
    ApiError error = ApiError::local("basemap_download_failed", cut_message(readable ? answer->body : ""));
    error.status = answer->status;
    return std::unexpected(std::move(error));
  }
  if (answer->body_error) return std::unexpected(ApiError::local("network_error", answer->body_error));
  return DownloadedBody{std::move(answer->body), std::move(answer->content_type)};
}

}  // namespace tovix::api
