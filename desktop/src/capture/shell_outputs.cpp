/*
 * Carries the capture's events and page mouse input to the shell's windows through a link that the
 * first attach publishes, and passes motion straight to the engine bridge. Calls that need the
 * shell load that pointer first, so before attach they fail with no_shell or answer false.
 */
#include "capture/shell_outputs.hpp"

#include "command/shell_link.hpp"
#include "engine/bridge.hpp"
#include "tovix/base/clock.hpp"

namespace tovix_lib::capture {

void ShellOutputs::attach(tovix::shell::Shell& shell) {
  std::call_once(once_, [&] {
    link_ = shell_link_of(shell);
    // Stored last, so a thread that sees the pointer also sees the finished link; link_ keeps it
    // alive.
    ready_.store(link_.get());
  });
}

tovix::Result<void> ShellOutputs::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  ShellLink* link = ready_.load();
  if (link == nullptr) return tovix::fail("no_shell", "no capture has started yet");
  // The answer that stands if the link does not run the callback.
  tovix::Result<void> sent = tovix::fail("shell_gone", "the shell has ended");
  link->with([&](tovix::shell::Shell& shell) { sent = shell.emit_to(label, event, std::move(payload_json)); });
  return sent;
}

bool ShellOutputs::takes_mouse_events(std::string_view label) {
  ShellLink* link = ready_.load();
  bool takes = false;
  if (link != nullptr)
    link->with([&](tovix::shell::Shell& shell) {
      if (auto window = shell.window(label)) takes = window->takes_mouse_events();
    });
  return takes;
}

tovix::Result<void> ShellOutputs::send_mouse_event(std::string_view label, const tovix::shell::PageMouseEvent& event) {
  ShellLink* link = ready_.load();
  if (link == nullptr) return tovix::fail("no_shell", "no capture has started yet");
  tovix::Result<void> sent = tovix::fail("shell_gone", "the shell has ended");
  link->with([&](tovix::shell::Shell& shell) {
    auto window = shell.window(label);
    sent = window ? window->send_mouse_event(event) : tovix::fail("window_gone", "no window " + std::string(label));
  });
  return sent;
}

bool ShellOutputs::engine_motion(double dx, double dy) { return runtime_engine::bridge::send_motion(dx, dy); }

double ShellOutputs::now_ms() { return wall_ms(); }

double wall_ms() {
  const auto since = tovix::system_clock().wall_now().time_since_epoch();
  // The double duration keeps fractions: 1500 µs gives 1.5.
  if (since.count() < 0) return 0;
  return std::chrono::duration<double, std::milli>(since).count();
}

}  // namespace tovix_lib::capture
