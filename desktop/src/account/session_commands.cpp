// The account and session commands: each reads its arguments in its task, runs one cloud client method on the
// blocking pool through run_cloud_call, and answers with its record or the command error record.

#include <nlohmann/json.hpp>

#include "account/cloud_state.hpp"
#include "account/session.hpp"
#include "command/command_args.hpp"

namespace tovix_lib::session {

namespace {

using tovix::api::ApiClient;
using Api = std::shared_ptr<ApiClient>;

}  // namespace

void session_bootstrap(tovix::shell::Invocation call) {
  // The outer lambda may capture `call` by reference because with_cloud_args runs it before
  // returning. The inner one runs later on the pool, so it owns what it uses: a shared pointer
  // that keeps the client alive, and the language.
  with_cloud_args<LanguageArgs>(call, [&](const Api& api, LanguageArgs args) {
    run_cloud_call(std::move(call), [api, language = std::move(args.language)]() -> CloudOutcome {
      auto bootstrap = api->fetch_bootstrap(language);
      if (!bootstrap) return std::unexpected(std::move(bootstrap.error()));
      return write_bootstrap(*bootstrap);
    });
  });
}

// launch_cloud_call also looks for news of held credentials after the request, whether that
// succeeded or failed, and before the answer goes out. session_bootstrap, which calls
// run_cloud_call directly, has no such step.
void session_ensure(tovix::shell::Invocation call) {
  launch_cloud_call<LanguageArgs>(
      call, [](ApiClient& api, const LanguageArgs& args) { return api.ensure_session(args.language); });
}

void session_current(tovix::shell::Invocation call) {
  // From memory, in the task: no request, and so no session-replaced notice either.
  auto args = read_args(call, State<CloudState>{"state"});
  // A failed read has already rejected the call, so answering here again would be a second reply.
  if (!args) return;
  call.reply.resolve(write_session_info(std::get<0>(*args)->api->session_info()));
}

void session_me(tovix::shell::Invocation call) {
  launch_cloud_call<LanguageArgs>(call, [](ApiClient& api, const LanguageArgs& args) { return api.me(args.language); });
}

void auth_send_email_code(tovix::shell::Invocation call) {
  with_cloud_args<EmailCodeArgs>(call, [&](const Api& api, EmailCodeArgs args) {
    // Calls run_cloud_call directly because launch_cloud_call would write the client's result into
    // the answer. Here the page learns only success, as null, or the error.
    run_cloud_call(std::move(call), [api, args = std::move(args)]() -> CloudOutcome {
      auto sent = api->send_email_code(args.email, args.purpose, args.language);
      if (!sent) return std::unexpected(std::move(sent.error()));
      return std::string("null");  // the code id is the service's business
    });
  });
}

void auth_register_email(tovix::shell::Invocation call) {
  // A user name or password that is absent stays an empty optional and is passed on as such, which
  // keeps it distinct from an empty text up to the client.
  launch_cloud_call<RegisterEmailArgs>(call, [](ApiClient& api, const RegisterEmailArgs& args) {
    return api.register_email(args.email, args.code, args.username, args.password, args.language);
  });
}

void auth_register_username(tovix::shell::Invocation call) {
  launch_cloud_call<RegisterUsernameArgs>(call, [](ApiClient& api, const RegisterUsernameArgs& args) {
    return api.register_username(args.username, args.password, args.language);
  });
}

void auth_login_email(tovix::shell::Invocation call) {
  launch_cloud_call<LoginEmailArgs>(call, [](ApiClient& api, const LoginEmailArgs& args) {
    return api.login_email(args.email, args.code, args.language);
  });
}

void auth_login_username(tovix::shell::Invocation call) {
  launch_cloud_call<LoginUsernameArgs>(call, [](ApiClient& api, const LoginUsernameArgs& args) {
    return api.login_username(args.username, args.password, args.language);
  });
}

void auth_password_reset_request(tovix::shell::Invocation call) {
  // The request lambda gets the record by const reference: the exchange owns the record, which
  // outlives the request.
  launch_cloud_call<PasswordResetRequestArgs>(call, [](ApiClient& api, const PasswordResetRequestArgs& args) {
    return api.request_password_reset(args.email, args.language);
  });
}

void auth_password_reset_confirm(tovix::shell::Invocation call) {
  launch_cloud_call<PasswordResetConfirmArgs>(call, [](ApiClient& api, const PasswordResetConfirmArgs& args) {
    return api.confirm_password_reset(args.token, args.new_password, args.language);
  });
}

// The check for credential news follows a logout too, so a notice can reach the page before the
// logout's own answer.
void auth_logout(tovix::shell::Invocation call) {
  launch_cloud_call<LanguageArgs>(call,
                                  [](ApiClient& api, const LanguageArgs& args) { return api.logout(args.language); });
}

}  // namespace tovix_lib::session
