#pragma once
// The cloud session seen from the commands: the language argument of the cloud commands, the frame that runs a
// command's cloud exchange on the blocking pool, and the notice that this desktop's session was replaced by a
// sign-in elsewhere.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovix/base/json_record.hpp"
#include "tovix/core/api/error.hpp"
#include "tovix/shell/invocation.hpp"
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

// When `code` is exactly the session-replaced code, tells every window's page. Emission failures are dropped: the
// caller still reports its own failure.
void notify_if_replaced(tovix::shell::Shell& shell, std::string_view code);

// The outcome of a cloud exchange: the command's result as JSON text, or the cloud error.
using CloudOutcome = std::expected<std::string, tovix::api::ApiError>;

// Runs `exchange` on the runtime's blocking pool and answers the call: resolves with the result text, or tells
// notify_if_replaced and rejects with the command error record. An exchange that throws becomes "internal_error".
void run_cloud_call(tovix::shell::Invocation call, std::function<CloudOutcome()> exchange);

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
