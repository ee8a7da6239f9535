#include "capture/mapping_window.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"
#include "app/lifecycle.hpp"

namespace tovix_lib::mapping_window {

void on_window_event(tovix::shell::Shell& shell, const tovix::shell::WindowEvent& event) {
  if (event.kind != tovix::shell::WindowEventKind::destroyed) return;
  // Lifts first: a session stopped before the engine lets go would leave a finger down on the phone.
  bring_input_to_rest(shell);
}

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void mapping_window_open(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void mapping_window_resize(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void mapping_window_close(tovix::shell::Invocation call) { reject_not_implemented(call); }

}  // namespace tovix_lib::mapping_window
