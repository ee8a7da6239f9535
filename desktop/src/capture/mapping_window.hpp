#pragma once
// The mapping window, in which the mapping runs and input is captured, and the window-event hook.

#include "tovix/shell/invocation.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::mapping_window {

// Receives every window event. A destroyed window first brings the input path to rest (the engine's lifts reach the
// phone, then the HID session stops), so no report outlives the page that drove it.
void on_window_event(tovix::shell::Shell& shell, const tovix::shell::WindowEvent& event);

// Command handlers.
void mapping_window_open(tovix::shell::Invocation call);
void mapping_window_resize(tovix::shell::Invocation call);
void mapping_window_close(tovix::shell::Invocation call);

}  // namespace tovix_lib::mapping_window
