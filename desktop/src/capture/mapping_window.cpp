/*
 * Opens, sizes and closes the window labelled "mapping" on command, and reacts when a window's
 * page disconnects or the window is destroyed. The handlers keep no window pointer of their own:
 * each looks the window up by label, so a window that has gone is simply not found. They answer
 * through the call's reply, with the text "null" for success or an error text that starts with a
 * fixed code. The event hook works the other way round, from the shell into the capture modules,
 * and only logs its failures because nobody waits for an answer.
 */
#include "capture/mapping_window.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "command/command_args.hpp"
#include "device/input_rest.hpp"
#include "capture/mapping_native_capture.hpp"
#include "capture/native_capture_probe.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib::mapping_window {

namespace {

constexpr const char* kMappingWindowLogTarget = "tovix_lib::mapping_window";
// Building, lookup and event matching all use this label. The flush thread sends its events to
// "mapping" as a literal, so a change here has to be made there too.
constexpr const char* kLabel = "mapping";
// The page's own header above the phone's picture, in logical pixels.
constexpr double kHeaderHeight = 28;

struct MappingWindowOpenArgs {
  // Zero is outside the range mapping_window_open takes, so a size left at its default is refused.
  double width = 0, height = 0;
  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("MappingWindowOpenArgs", field("width", &MappingWindowOpenArgs::width),
                               field("height", &MappingWindowOpenArgs::height))
        .accept_array();
  }
};

struct MappingWindowResizeArgs {
  double aspect = 0;
  static auto json_record() {
    return tovix::json::record("MappingWindowResizeArgs",
                               tovix::json::field("aspect", &MappingWindowResizeArgs::aspect))
        .accept_array();
  }
};

void warn(const std::string& message) {
  tovix::log::emit(kMappingWindowLogTarget, tovix::log::Level::warn, message, {});
}

}  // namespace

tovix::shell::WindowSettings mapping_window_settings(double width, double height) {
  tovix::shell::WindowSettings settings;
  settings.label = kLabel;
  settings.title = "Tovix";
  settings.size = {width, height};
  settings.min_size = tovix::shell::LogicalSize{280, 280};
  settings.resizable = true;
  settings.decorations = false;
  settings.visible = false;  // the page shows its window as soon as its script runs
  settings.centered = true;
  settings.theme = tovix::shell::Theme::dark;
  settings.background = tovix::shell::Rgba{14, 15, 18, 255};
  settings.drag_drop = false;
  return settings;
}

double width_for_aspect(double aspect, double logical_height) {
  return std::max(aspect * (logical_height - kHeaderHeight), 1.0);
}

void on_window_event(tovix::shell::Shell& shell, const tovix::shell::WindowEvent& event) {
  if (event.kind == tovix::shell::WindowEventKind::disconnected) {
    // The page that held the mouse is gone: the cursor and the motion are the user's again at once. The window's
    // record waits out the reconnect grace; a page that comes back asks for the capture again.
    if (event.label == kLabel) mapping_native_capture::force_release("page-disconnected");
    // Called for whichever label disconnected; the probe does its own label check and ignores the
    // rest.
    native_capture_probe::release_if_probe_window(event.label);
    return;
  }
  if (event.kind != tovix::shell::WindowEventKind::destroyed) return;
  // The probe only measures the input path: its window going leaves the mapping window's session and engine alone.
  if (event.label == "native-probe") return native_capture_probe::release_if_probe_window(event.label);
  // Lifts first: a session stopped before the engine lets go would leave a finger down on the phone.
  bring_input_to_rest(shell);
  // By now the input path is at rest, so the main window hears of the end only after the lifts. A
  // failed emit is logged and the capture is still released below.
  if (event.label == kLabel) {
    if (auto sent = shell.emit_to("main", "tovix://mapping-window", R"({"event":"destroyed"})"); !sent)
      warn("emit mapping-window event failed: " + sent.error().message);
  } else if (event.label == "main") {
    if (auto mapping = shell.window(kLabel)) {
      if (auto closed = mapping->close(); !closed)
        warn("close mapping window after main destroyed failed: " + closed.error().message);
    }
  }
  if (event.label == kLabel) mapping_native_capture::force_release("window-destroyed");
  native_capture_probe::release_if_probe_window(event.label);
}

void mapping_window_open(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<MappingWindowOpenArgs>{"args"});
  if (!args) return;
  auto& [size] = *args;
  // Written as !(x > 0) rather than x <= 0 so that NaN, which fails every comparison, is refused
  // as well.
  if (!(size.width > 0) || !(size.height > 0)) return (void)call.reply.reject_text("mapping_window_bad_size");
  // An open window is reused: it takes the new size and the focus, and a second one with the same
  // label is not built.
  if (auto window = call.shell->window(kLabel)) {
    if (auto resized = window->set_size({size.width, size.height}); !resized)
      return (void)call.reply.reject_text("mapping_window_resize_failed: " + resized.error().message);
    if (auto focused = window->focus(); !focused)
      return (void)call.reply.reject_text("mapping_window_focus_failed: " + focused.error().message);
    return (void)call.reply.resolve("null");
  }
  if (auto built = call.shell->build_window(mapping_window_settings(size.width, size.height)); !built)
    return (void)call.reply.reject_text("mapping_window_open_failed: " + built.error().message);
  tovix::log::emit(kMappingWindowLogTarget, tovix::log::Level::info, "mapping window opened",
                   {{"width", size.width}, {"height", size.height}});
  call.reply.resolve("null");
}

void mapping_window_resize(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<MappingWindowResizeArgs>{"args"});
  if (!args) return;
  const double aspect = std::get<0>(*args).aspect;
  // Infinity passes the > 0 test and would give an infinite width, so finiteness is checked
  // separately.
  if (!std::isfinite(aspect) || !(aspect > 0)) return (void)call.reply.reject_text("mapping_window_bad_aspect");
  auto window = call.shell->window(kLabel);
  // A resize that arrives after the window has gone counts as done, not as an error.
  if (!window) return (void)call.reply.resolve("null");
  auto scale = window->scale_factor();
  if (!scale) return (void)call.reply.reject_text("mapping_window_resize_failed: " + scale.error().message);
  auto inner = window->inner_size();
  if (!inner) return (void)call.reply.reject_text("mapping_window_resize_failed: " + inner.error().message);
  // inner_size is in physical pixels while the header height and set_size are in logical ones. At
  // scale 1.5 an inner height of 1242 is 828 logical. The height goes back unchanged and only the
  // width follows the aspect.
  const double height = double(inner->height) / *scale;
  if (auto resized = window->set_size({width_for_aspect(aspect, height), height}); !resized)
    return (void)call.reply.reject_text("mapping_window_resize_failed: " + resized.error().message);
  call.reply.resolve("null");
}

void mapping_window_close(tovix::shell::Invocation call) {
  auto window = call.shell->window(kLabel);
  // Closing a window that is not there succeeds, so the command can be repeated.
  if (!window) return (void)call.reply.resolve("null");
  if (auto closed = window->close(); !closed)
    return (void)call.reply.reject_text("mapping_window_close_failed: " + closed.error().message);
  call.reply.resolve("null");
}

}  // namespace tovix_lib::mapping_window
