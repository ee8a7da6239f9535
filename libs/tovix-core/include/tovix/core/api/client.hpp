#pragma once
// The process's one cloud client. Built once at start-up from the base URL, the client description and the
// session store, and shared by reference with every cloud command and thread that talks to the service.
//
// Every request to the cloud API goes through send(): it adds the fixed headers, the client information and the
// Authorization of the given credentials, signs the request when forced or when credentials are given for a
// listed path, and maps every failure to an ApiError. An endpoint method names its row of the endpoint catalogue,
// gives the row's path values and its body, and reads the answer with read_answer<Record>(); call() takes the
// method, the path, the credentials and the signing from the row:
//
//   ApiResult<ProfileDetail> get_profile(ApiClient& client, std::string_view id, std::string_view language) {
//     auto text = client.call(EndpointId::profile_get, {{id}}, "", language);
//     if (!text) return std::unexpected(std::move(text.error()));
//     return ApiClient::read_answer<ProfileDetail>(*text);
//   }
//
// The client mutex guards ClientState only; it is never held during a request, a store call or JSON parsing.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_read.hpp"
#include "tovix/core/api/app_update.hpp"
#include "tovix/core/api/bootstrap.hpp"
#include "tovix/core/api/client_info.hpp"
#include "tovix/core/api/driver_packages.hpp"
#include "tovix/core/api/endpoints.hpp"
#include "tovix/core/api/error.hpp"
#include "tovix/core/api/feedback.hpp"
#include "tovix/core/api/http_agent.hpp"
#include "tovix/core/api/session.hpp"

namespace tovix::api {

// The client's state under its mutex; the slots and the signature list change while the program runs.
struct ClientState {
  std::string base_url;
  ClientDescription description;
  std::string install_id;
  std::optional<Secret> anonymous;
  std::optional<Secret> user;
  std::vector<std::string> signature_required_for;
};

// A lock that one installation's programs share, held while the guard it gives lives.
using InstallationLock = std::function<Result<std::shared_ptr<void>>()>;

// The largest answer body send() reads.
inline constexpr std::size_t kMaxAnswerBytes = 10 * 1024 * 1024;

// The built-in base URL, without a trailing "/".
std::string default_base_url();

// The base URL from the value of TOVIX_API_BASE_URL: trimmed of white space, every trailing "/" removed; the
// built-in one when the value is absent, not UTF-8 or blank.
std::string base_url_from(const std::optional<std::string>& env_value);

// True when the credentials used are no longer accepted: the codes "invalid_token", "not_authenticated",
// "authentication_failed", "desktop_session_replaced", or the status 401.
bool is_session_invalid(const ApiError& error);

// A body text of at most 200 bytes, else its longest prefix ending on a character boundary followed by "…".
std::string cut_message(std::string_view text);

// What download() fetched.
struct DownloadedBody {
  std::string bytes;
  std::optional<std::string> content_type;
};

class ApiClient {
 public:
  // Reads the stored identities and the installation id (drawing and storing a new one when there is none).
  // Fails when the random source fails, or with "thread_refused" when the system gives the keyring no thread to be
  // asked or written with (nothing is known of the installation then). `clock` (the system clock when null) dates the signatures.
  // A store that has not answered yet (a keyring slow to start), or whose stored credentials cannot be read (a
  // sealed file that does not open), is asked again before each later use, and its identities and id are taken once
  // it answers: nothing is drawn anew because it was slow or unreadable. Until then a request fails with
  // "credential_store_slow", or with the error of the unreadable place, rather than go out as another installation.
  // `installation_lock`, when given, is held around "read the id, else draw and store one", so that programs
  // started at once on one installation keep one id between them.
  static Result<std::shared_ptr<ApiClient>> build(std::string base_url, ClientDescription description,
                                                  std::unique_ptr<SessionStore> store, HttpSettings http,
                                                  std::shared_ptr<const Clock> clock = nullptr,
                                                  InstallationLock installation_lock = {});

  // ---- endpoint catalogue ----

  // The credentials that the row's Authorization kind names, read now: none; the anonymous Secret; the user's;
  // or pick_credentials(). A caller whose requests share one snapshot takes it here once.
  Credentials credentials_for(EndpointId id) const;
  // One request of the catalogue: the row's method, its path with `target` in place, signing forced when the row
  // is marked always. `credentials` fit the row's kind: none for none ("internal_error" otherwise), the anonymous
  // Secret for anonymous ("no_anonymous_session" otherwise), the user's for user ("not_authenticated" otherwise),
  // any for session; nothing is sent when they do not.
  ApiResult<std::string> call(EndpointId id, const EndpointTarget& target, std::string_view body,
                              const Credentials& credentials, std::string_view language);
  // ... with credentials_for(id).
  ApiResult<std::string> call(EndpointId id, const EndpointTarget& target, std::string_view body,
                              std::string_view language);

  // ---- request pipeline ----

  // The pipeline under call(), which every operation of the program goes through.
  // One request to base URL + `path` (a query may follow "?"); `body` empty means no body. The whole answer body
  // on a status below 400, else the mapped error, which is also logged as a warning with its code, the method,
  // the path without its query, and the status (never a header, a body or a query).
  ApiResult<std::string> send(std::string_view method, std::string_view path, std::string_view body,
                              const Credentials& credentials, bool force_sign, std::string_view language);
  // A plain GET of an absolute URL (a presigned link) without any of the API's headers; a failure is logged like
  // one of send(), with the URL cut before its query (where a presigned link carries its signature). A body longer
  // than `body_limit` is a "network_error".
  ApiResult<DownloadedBody> download(const std::string& url, std::size_t body_limit = SIZE_MAX);
  // The user's Secret when held, else the anonymous one, else none; copied.
  Credentials pick_credentials() const;
  // Forgets the signed-in user: the store entry first, then the slot. The anonymous identity stays.
  void clear_user_session();

  // The answer text read as record T; "invalid_response" with the reader's text and position when it is not.
  template <class T>
  static ApiResult<T> read_answer(std::string_view text) {
    auto record = json::from_text<T>(text);
    if (!record) return std::unexpected(ApiError::local("invalid_response", record.error().to_string()));
    return std::move(*record);
  }

  // ---- session life cycle ----

  SessionInfo session_info() const;
  // Fails while the stored identities are not read: a keyring that has not answered yet ("credential_store_slow"),
  // or a place that holds them and cannot be read (its own error, which names it).
  ApiResult<void> identities_read() const;
  ApiResult<SessionInfo> ensure_session(std::string_view language);
  ApiResult<SessionInfo> create_anonymous_session(std::string_view language);
  ApiResult<SessionInfo> refresh_anonymous_session(std::string_view language);
  ApiResult<SessionInfo> me(std::string_view language);
  ApiResult<EmailCodeResponse> send_email_code(std::string_view email, std::string_view purpose,
                                               std::string_view language);
  ApiResult<SessionInfo> register_email(std::string_view email, std::string_view code,
                                        const std::optional<std::string>& username,
                                        const std::optional<std::string>& password, std::string_view language);
  ApiResult<SessionInfo> register_username(std::string_view username, std::string_view password,
                                           std::string_view language);
  ApiResult<SessionInfo> login_email(std::string_view email, std::string_view code, std::string_view language);
  ApiResult<SessionInfo> login_username(std::string_view username, std::string_view password,
                                        std::string_view language);
  // POSTs a login or registration body to row `id` and, on success, keeps the user and drops the anonymous
  // identity.
  ApiResult<SessionInfo> complete_login(EndpointId id, std::string_view body, std::string_view language);
  ApiResult<void> request_password_reset(std::string_view email, std::string_view language);
  ApiResult<void> confirm_password_reset(std::string_view token, std::string_view new_password,
                                         std::string_view language);
  ApiResult<SessionInfo> logout(std::string_view language);

  // ---- bootstrap and update check ----

  // POST /bootstrap, never signed; a non-empty server list of signed paths widens the client's list.
  ApiResult<Bootstrap> fetch_bootstrap(std::string_view language);
  // GET /app-update without credentials; none when nothing is offered.
  ApiResult<std::optional<AppUpdateInfo>> check_app_update(std::string_view language);

  // ---- driver packages ----

  // POST /driver-packages/lookup with {"dossier": …}; a listed path, so signed whenever credentials are held.
  // "driver_lookup_malformed" for a hit without a package; any other status is pending.
  ApiResult<DriverLookup> lookup_driver_package(const nlohmann::json& dossier, std::string_view language);
  // POST /driver-packages/notify/subscribe; the service's status text, unread.
  ApiResult<std::string> subscribe_driver_notification(const DriverNotificationRequest& request,
                                                       std::string_view language);

  // ---- feedback ----

  // An upload session, the zip PUT to its presigned target (no API headers, no credentials), then the registration;
  // both POSTs use one credential snapshot and are listed paths. "nothing_to_upload" for an empty zip, before any
  // request; "upload_failed" with the storage's message and status when the PUT fails.
  ApiResult<LogUploadResult> upload_feedback_logs(const std::string& zip, std::string_view filename,
                                                  const LogUploadRequest& request, std::string_view language);

  // ---- for endpoint methods and tests ----

  ClientState state() const;
  // Why a credential the service issued is held in memory only (the store did not keep it: locked, full, not
  // writable); none once every such credential is stored. Each later request writes them again first.
  std::optional<Error> unkept() const;
  // What changed of unkept() since the last look: credentials newly held (with why), every one stored since, or
  // nothing; for telling the person once each way.
  struct HeldNews {
    enum class Kind { none, held, stored };
    Kind kind = Kind::none;
    std::optional<Error> why;
  };
  HeldNews held_news();
  // The description for one request, read under the client mutex.
  ClientInfo client_info(std::string_view language) const;
  const HttpAgent& agent() const { return agent_; }
  SessionStore& store() { return *store_; }

 private:
  ApiClient(std::unique_ptr<SessionStore> store, HttpSettings http, ClientState state,
            std::shared_ptr<const Clock> clock);

  // Shared by the four login and registration methods: ClientInfo members, then `own` members, then the
  // anonymous token, all written under the client mutex.
  std::string login_body(std::string_view language,
                         const std::vector<std::pair<std::string_view, std::string_view>>& own) const;
  ApiResult<SessionInfo> keep_anonymous(AnonymousResponse answer);
  // The store's keep(); a value it does not keep is held, and written again by store_held() until it lands.
  Result<void> keep_or_hold(std::string_view key, std::string value);
  // The store's remove(), dropping a held value of the key first.
  void forget_stored(std::string_view key);
  // Writes the held values again; those the store now keeps are no longer held.
  void store_held();
  // What a request's success answer is wanted for: its body text, or its status alone (a body that is long, cut
  // short or not UTF-8 then does not matter).
  enum class AnswerUse { body, status_only };
  // send() without its failure line.
  ApiResult<std::string> send_unlogged(std::string_view method, std::string_view path, std::string_view body,
                                       const Credentials& credentials, bool force_sign, std::string_view language,
                                       AnswerUse use = AnswerUse::body);
  // clear_user_session(), when the user signed in is still the one `rejected` acted for.
  void clear_user_session_for(const Credentials& rejected);
  // clear_user_session(), when a user is signed in and is still the one of sign-in count `sign_in`: a request
  // answered that the desktop session was replaced signs out the user of its time, never one who signed in since.
  void clear_user_session_of(std::uint64_t sign_in);
  // The one way the user slot is emptied: when `still_meant` holds, asked under the client mutex.
  void clear_user_session_when(const std::function<bool()>& still_meant);
  // `credentials` marked with the sign-in count, under the client mutex.
  Credentials picked(Credentials credentials) const;
  ApiResult<DownloadedBody> download_unlogged(const std::string& url, std::size_t body_limit);
  // Reads the store's identities and id once it answers (see build()); true when they are read.
  bool settle() const;
  // Why the identities are not read yet, under the client mutex: "credential_store_slow" for a keyring that has not
  // answered, else the error of the place that holds them and cannot be read.
  ApiError unsettled_error() const;
  // The client mutex, taken after settle().
  std::unique_lock<std::mutex> settled_lock() const;

  std::unique_ptr<SessionStore> store_;
  InstallationLock installation_lock_;
  HttpAgent agent_;
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex settle_lock_;  // one settle() at a time; never taken under the client mutex
  mutable std::mutex state_lock_;   // the client mutex
  // Filled in by settle() (hence mutable) while `settled_` is false.
  mutable ClientState state_;
  mutable bool settled_ = true;
  mutable std::optional<Error> unsettled_by_;  // while unsettled: the stored credentials cannot be read
  // Under the client mutex: raised each time a user is put in the user slot, so that a late answer can tell
  // whether the user it was sent for is still the one signed in.
  mutable std::uint64_t sign_ins_ = 0;
  // One change of the user slot and its store entry at a time, so that a sign-out of an earlier user never removes
  // the entry of one signing in meanwhile. Never taken under the client mutex.
  std::mutex user_change_lock_;
  // One write of a held key at a time, so that a late retry never writes an older value over a newer one. Never
  // taken under the client mutex.
  mutable std::mutex held_lock_;
  struct Held {
    std::string value;
    Error why;
  };
  std::map<std::string, Held, std::less<>> held_;  // under held_lock_
  bool told_held_ = false;                         // under held_lock_: held_news() last told of held credentials
};

}  // namespace tovix::api
