#pragma once
// The HID session: one running session at a time, carrying reports from the engine, the page and the stream to the phone.

#include <atomic>
#include <memory>
#include <mutex>

#include "tovix/shell/invocation.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// A running HID session. Its worker, transports and stream server come with the session itself.
class HidSession {
 public:
  virtual ~HidSession() = default;
  // Ends the session's threads; clears `running` as its last step.
  virtual void stop(std::atomic<bool>& running) = 0;
};

// The slot of the one running session; empty at start.
struct HidSessionState {
  std::mutex session_lock;
  std::unique_ptr<HidSession> session;
};

}  // namespace tovix_lib

namespace tovix_lib::hid_session {

// Stops the running session, if any, for the exit path and the window hook. Quiet when the state is not managed.
void stop_from_lifecycle(tovix::shell::Shell& shell);

// Command handlers.
void hid_session_start(tovix::shell::Invocation call);
void hid_session_stop(tovix::shell::Invocation call);
void hid_send_key(tovix::shell::Invocation call);
void hid_send_mouse(tovix::shell::Invocation call);
void hid_send_touch(tovix::shell::Invocation call);
void hid_send_pen(tovix::shell::Invocation call);

}  // namespace tovix_lib::hid_session
