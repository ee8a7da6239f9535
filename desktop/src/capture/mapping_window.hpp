#pragma once
// The mapping window, in which the mapping runs and input is captured, and the window-event hook.

#include "tovix/shell/invocation.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::mapping_window {

// Receives every window event. A destroyed window first brings the input path to rest (the engine's lifts reach the
// phone, then the HID session stops), so no report outlives the page that drove it; then the main window hears
// that the mapping window is gone (or, when the main window went, the mapping window is closed), the mapping
// window's capture is force-released and the probe window's run released. The probe window's own end only
// releases the probe: it measures the input path, and a mapping session running meanwhile goes on. A page whose
// socket closes releases its window's capture (or probe run) at once, without waiting out the reconnect grace.
void on_window_event(tovix::shell::Shell& shell, const tovix::shell::WindowEvent& event);

// The window as mapping_window_open builds it: frameless, hidden until its page shows it, centred, dark.
tovix::shell::WindowSettings mapping_window_settings(double width, double height);
// The width that gives the area below the page's header the wanted aspect, at least 1.
double width_for_aspect(double aspect, double logical_height);

// Command handlers.
void mapping_window_open(tovix::shell::Invocation call);
void mapping_window_resize(tovix::shell::Invocation call);
void mapping_window_close(tovix::shell::Invocation call);

}  // namespace tovix_lib::mapping_window
