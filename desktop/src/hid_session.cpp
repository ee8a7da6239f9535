/*
 * Stops the stored HID session from a lifecycle hook, and answers the session commands, which
 * check their arguments first where they take any. Stopping takes the session out of the shared
 * slot under the lock and ends it after the lock is released.
 */
#include "hid_session.hpp"

#include <array>
#include <cstdlib>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::hid_session {

void stop_from_lifecycle(tovix::shell::Shell& shell) {
  auto* slot = shell.state<HidSessionState>();
  if (slot == nullptr) return;
  std::unique_ptr<HidSession> session;
  {
    std::lock_guard lock(slot->session_lock);
    // Leaves the slot empty, so when two callers come at once only one gets the session and stops
    // it. Stopping outside the lock keeps other users of the slot from waiting for the session's
    // threads to end.
    session = std::move(slot->session);
  }
  if (!session) return;
  TOVIX_LOG_INFO("tovix_lib::hid_session", "stopping hid session from lifecycle hook");
  auto* app = shell.state<AppState>();
  // The running flag that stop() must clear lives in AppState, so a session without that state is
  // a setup error and ends the process.
  if (app == nullptr) {
    TOVIX_LOG_ERROR("tovix_lib::hid_session", "state() called before manage() for AppState");
    std::abort();
  }
  session->stop(*app->hid_session_running);
}

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void hid_session_start(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void hid_session_stop(tovix::shell::Invocation call) { reject_not_implemented(call); }

void hid_send_key(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::array<std::uint8_t, 8>>{"report"})) return;
  reject_not_implemented(call);
}

void hid_send_mouse(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::array<std::uint8_t, 5>>{"report"})) return;
  reject_not_implemented(call);
}

void hid_send_touch(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::array<std::uint8_t, 11>>{"report"})) return;
  reject_not_implemented(call);
}

void hid_send_pen(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::array<std::uint8_t, 5>>{"report"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::hid_session
