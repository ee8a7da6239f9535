/*
 * Runs a command's cloud exchange on the blocking pool, turns its outcome into the reply, and
 * sends the page its session notices. run_cloud_call hands the exchange to the pool and keeps the
 * call in a completion step. A success resolves the call; an error goes through the replacement
 * notice, the caller's hook and the rejection, in that order.
 */
#include "account/session.hpp"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

namespace tovix_lib::session {

namespace {

tovix::api::ApiError internal_error(std::string message) {
  tovix::api::ApiError error;
  error.code = "internal_error";
  error.message = std::move(message);
  return error;
}

}  // namespace

void notify_if_replaced(tovix::shell::Shell& shell, std::string_view code) {
  if (code != kSessionReplacedCode) return;
  (void)shell.emit(kSessionEvent, std::string(kSessionReplacedPayload));
}

void notify_credentials_kept(tovix::shell::Shell& shell, tovix::api::ApiClient& api) {
  using Kind = tovix::api::ApiClient::HeldNews::Kind;
  const auto news = api.held_news();
  // Without news nothing is emitted, so this can run after each exchange.
  if (news.kind == Kind::none) return;
  // `why` is read only for Kind::held; the remaining kind sends a notice without a code.
  const nlohmann::json notice = news.kind == Kind::held
                                    ? nlohmann::json{{"type", "credentialsNotKept"}, {"code", news.why->code}}
                                    : nlohmann::json{{"type", "credentialsKept"}};
  (void)shell.emit(kSessionEvent, notice.dump());
}

void run_cloud_call(tovix::shell::Invocation call, std::function<CloudOutcome()> exchange,
                    std::function<void(const tovix::api::ApiError&)> after_notice, tovix::shell::Work work) {
  // Refers to the shell itself, not to `call`, so it stays usable once the completion lambda has
  // taken `call` over.
  tovix::shell::Shell& shell = *call.shell;
  shell.runtime().blocking(
      work,
      [exchange = std::move(exchange)]() -> CloudOutcome {
        // A fault inside the exchange answers this call only; the pool thread and later commands go on.
        try {
          return exchange();
        } catch (const std::exception& fault) {
          return std::unexpected(internal_error(fault.what()));
        } catch (...) {
          return std::unexpected(internal_error("blocking task failed"));
        }
      },
      [call = std::move(call), after_notice = std::move(after_notice)](CloudOutcome outcome) mutable {
        if (outcome) {
          call.reply.resolve(std::move(*outcome));
          return;
        }
        // The notice goes out before the rejection reaches the page.
        notify_if_replaced(*call.shell, outcome.error().code);
        if (after_notice) after_notice(outcome.error());
        // Gives the error up as an rvalue, so the two steps above, which read it, must stay before
        // this one.
        call.reply.reject(std::move(outcome.error()).to_json());
      });
}

std::string write_session_info(const tovix::api::SessionInfo& info) { return tovix::json::to_text(info); }

std::string write_bootstrap(const tovix::api::Bootstrap& bootstrap) { return tovix::json::to_text(bootstrap); }

}  // namespace tovix_lib::session
