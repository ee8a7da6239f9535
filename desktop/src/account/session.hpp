#pragma once
// The cloud session seen from the commands: the language argument of the cloud commands, the frame that runs a
// command's cloud exchange on the blocking pool, and the notice that this desktop's session was replaced by a
// sign-in elsewhere.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/cloud_state.hpp"
#include "command/command_args.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/api/error.hpp"
#include "tovix/shell/invocation.hpp"
#include "tovix/shell/runtime.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::session {

inline constexpr std::string_view kSessionReplacedCode = "desktop_session_replaced";
inline constexpr std::string_view kSessionEvent = "tovix://session";
inline constexpr std::string_view kSessionReplacedPayload = R"({"type":"desktopSessionReplaced"})";

// The page's language, passed unchanged to the cloud client. Also accepted as a one-element array.
struct LanguageArgs {
  std::string language;

  static auto json_record() {
    return tovix::json::record("LanguageArgs", tovix::json::field("language", &LanguageArgs::language)).accept_array();
  }
};

// Argument records of the account commands; each is also read from an array of its values in this order.
struct EmailCodeArgs {
  std::string email;
  std::string purpose;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("EmailCodeArgs", field("email", &EmailCodeArgs::email),
                               field("purpose", &EmailCodeArgs::purpose), field("language", &EmailCodeArgs::language))
        .accept_array();
  }
};

struct RegisterEmailArgs {
  std::string email;
  std::string code;
  std::optional<std::string> username;  // absent or null: sent as ""
  std::optional<std::string> password;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("RegisterEmailArgs", field("email", &RegisterEmailArgs::email),
                               field("code", &RegisterEmailArgs::code), field("username", &RegisterEmailArgs::username),
                               field("password", &RegisterEmailArgs::password),
                               field("language", &RegisterEmailArgs::language))
        .accept_array();
  }
};

// A user name and a password: registration and login by user name.
struct UsernameArgs {
  std::string username;
  std::string password;
  std::string language;
};

struct RegisterUsernameArgs : UsernameArgs {
  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("RegisterUsernameArgs", field("username", &RegisterUsernameArgs::username),
                               field("password", &RegisterUsernameArgs::password),
                               field("language", &RegisterUsernameArgs::language))
        .accept_array();
  }
};

struct LoginUsernameArgs : UsernameArgs {
  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("LoginUsernameArgs", field("username", &LoginUsernameArgs::username),
                               field("password", &LoginUsernameArgs::password),
                               field("language", &LoginUsernameArgs::language))
        .accept_array();
  }
};

struct LoginEmailArgs {
  std::string email;
  std::string code;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("LoginEmailArgs", field("email", &LoginEmailArgs::email),
                               field("code", &LoginEmailArgs::code), field("language", &LoginEmailArgs::language))
        .accept_array();
  }
};

struct PasswordResetRequestArgs {
  std::string email;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("PasswordResetRequestArgs", field("email", &PasswordResetRequestArgs::email),
                               field("language", &PasswordResetRequestArgs::language))
        .accept_array();
  }
};

struct PasswordResetConfirmArgs {
  std::string token;
  std::string new_password;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("PasswordResetConfirmArgs", field("token", &PasswordResetConfirmArgs::token),
                               field("newPassword", &PasswordResetConfirmArgs::new_password),
                               field("language", &PasswordResetConfirmArgs::language))
        .accept_array();
  }
};

// When `code` is exactly the session-replaced code, tells every window's page. Emission failures are dropped: the
// caller still reports its own failure.
void notify_if_replaced(tovix::shell::Shell& shell, std::string_view code);

// Tells the page, before the command's answer, when a credential the service issued came to be held for this run
// only because the store did not keep it ("tovix://session" {"type":"credentialsNotKept","code":…}, the store's
// error code), and when every such credential is stored after all ({"type":"credentialsKept"}): the person learns
// that the sign-in would not survive a restart, and why.
void notify_credentials_kept(tovix::shell::Shell& shell, tovix::api::ApiClient& api);

// The outcome of a cloud exchange: the command's result as JSON text, or the cloud error.
using CloudOutcome = std::expected<std::string, tovix::api::ApiError>;

// Runs `exchange` on the runtime's blocking pool and answers the call: resolves with the result text, or tells
// notify_if_replaced, then `after_notice` (when given: a command's own record of the failure), and rejects with
// the command error record. An exchange that throws becomes "internal_error". `work` names the pool: a picture
// fetch goes to the pictures' own, so that many of them never hold up the other commands.
void run_cloud_call(tovix::shell::Invocation call, std::function<CloudOutcome()> exchange,
                    std::function<void(const tovix::api::ApiError&)> after_notice = {},
                    tovix::shell::Work work = tovix::shell::Work::general);

// Reads "state" then "args" as Args; on success hands the shared cloud client and the record to `start`, which
// usually calls run_cloud_call. On failure the call is already rejected with the argument text.
template <class Args, class Start>
void with_cloud_args(tovix::shell::Invocation& call, Start start) {
  auto args = read_args(call, State<CloudState>{"state"}, Arg<Args>{"args"});
  if (!args) return;
  auto& [cloud, record] = *args;
  start(cloud->api, std::move(record));
}

// A cloud method's result as the command's answer text: the record in its member order, "null" for nothing.
template <class T>
CloudOutcome written(tovix::api::ApiResult<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return tovix::json::to_text(*result);
  }
}

// Reads "state" then "args" as Args, then runs `request(client, args)` as the call's cloud exchange and answers with
// its result, written.
template <class Args, class Request>
void launch_cloud_call(tovix::shell::Invocation& call, Request request) {
  with_cloud_args<Args>(call, [&](const std::shared_ptr<tovix::api::ApiClient>& api, Args args) {
    tovix::shell::Shell* shell = call.shell;
    run_cloud_call(std::move(call), [api, args = std::move(args), request, shell] {
      auto outcome = written(request(*api, args));
      notify_credentials_kept(*shell, *api);
      return outcome;
    });
  });
}

// The snapshot of the identity for the page: identityType, subjectId, user, expiresAt, mergeStatus.
std::string write_session_info(const tovix::api::SessionInfo& info);
// The bootstrap record for the page, every member present in its declared order.
std::string write_bootstrap(const tovix::api::Bootstrap& bootstrap);

}  // namespace tovix_lib::session

namespace tovix_lib::session {

// Command handlers.
void session_bootstrap(tovix::shell::Invocation call);
void session_ensure(tovix::shell::Invocation call);
void session_current(tovix::shell::Invocation call);
void session_me(tovix::shell::Invocation call);
void auth_send_email_code(tovix::shell::Invocation call);
void auth_register_email(tovix::shell::Invocation call);
void auth_register_username(tovix::shell::Invocation call);
void auth_login_email(tovix::shell::Invocation call);
void auth_login_username(tovix::shell::Invocation call);
void auth_password_reset_request(tovix::shell::Invocation call);
void auth_password_reset_confirm(tovix::shell::Invocation call);
void auth_logout(tovix::shell::Invocation call);

}  // namespace tovix_lib::session
