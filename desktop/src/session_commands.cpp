/*
 * Answers the session and sign-in commands. A handler that takes arguments first reads them from
 * the key "args" and reaches its answer only if that succeeds, so a malformed call stops before
 * the common reply. The handlers share no state and need no particular order.
 */
#include "session.hpp"

#include <nlohmann/json.hpp>

#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::session {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void session_bootstrap(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<session::LanguageArgs>{"args"})) return;
  reject_not_implemented(call);
}

void session_ensure(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<session::LanguageArgs>{"args"})) return;
  reject_not_implemented(call);
}

// Reads no arguments, so nothing in the payload can make it return early.
void session_current(tovix::shell::Invocation call) { reject_not_implemented(call); }

void session_me(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<session::LanguageArgs>{"args"})) return;
  reject_not_implemented(call);
}

// Reading into nlohmann::json leaves the fields inside "args" unchecked here, where LanguageArgs
// would fix their shape.
void auth_send_email_code(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void auth_register_email(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void auth_register_username(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void auth_login_email(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void auth_login_username(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void auth_password_reset_request(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void auth_password_reset_confirm(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

// Unlike the other auth_ handlers this one reads LanguageArgs, so a one-element array holding the
// record is accepted too.
void auth_logout(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<session::LanguageArgs>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::session
