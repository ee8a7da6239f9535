#pragma once
// Windows of the shell. A window is a page that holds a WebSocket to the shell: it is built from its settings,
// shown by the window host (a Chromium app window, or only a printed URL), and destroyed when its socket closes and
// does not come back within the reconnect grace. The shell keeps each window's flags (visible, title, size) itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::shell {

class Shell;

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

enum class Theme { system, light, dark };

struct WindowSettings {
  std::string label;                // letters, digits, '-' and '_' (it travels in URLs)
  std::string page = "index.html";  // an asset path, relative to the server root
  std::string title;
  LogicalSize size{800, 600};  // inner size
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool centered = false;
  bool focused = true;
  bool drag_drop = true;  // the shell's own file drop handling (off: drops reach the page)
  Theme theme = Theme::system;
  std::optional<Rgba> background;
};

enum class WindowEventKind {
  opened,   // the page's socket was accepted for the first time
  resized,  // the page reported a new inner size or scale factor
  // The page's socket closed; the window waits out the reconnect grace (destroyed follows unless it comes back).
  // For what must not wait: whatever the page held of the user's input is let go at once.
  disconnected,
  destroyed,  // the socket closed and did not come back within the grace, or the window was closed
};

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
};

// A mouse event handed to a window's page as if the system had given it: for a window whose pointer events the
// program's own pointer grab takes (the capture's confinement on XWayland).
struct PageMouseEvent {
  enum class Kind : std::uint8_t { move, press, release, wheel };
  Kind kind = Kind::move;
  double x = 0, y = 0;           // device pixels from the window's top-left corner
  int button = 0;                // press and release: 1 left, 2 middle, 3 right, 8 back, 9 forward
  int wheel_x = 0, wheel_y = 0;  // wheel: notches, positive to the right and toward the user
  std::uint32_t buttons = 0;     // held once the event has happened: 1 left, 2 right, 4 middle, 8 back, 16 forward
  std::uint32_t modifiers = 0;   // 1 Alt, 2 Ctrl, 4 Meta, 8 Shift
};

// A handle by label; cheap to copy, safe to use from any thread. Every operation fails with "window_gone" once the
// window is destroyed.
class Window {
 public:
  Window(Shell& shell, std::string label) : shell_(&shell), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  Result<bool> is_visible() const;
  Result<void> show();
  Result<void> hide();
  Result<void> focus();
  Result<void> set_title(std::string title);
  Result<void> set_size(LogicalSize size);
  // Reported by the page (device pixel ratio and inner size); until the first report, 1.0 and the built size.
  Result<double> scale_factor() const;
  Result<PhysicalSize> inner_size() const;
  // Closes at once, without the reconnect grace: the page is told to close, its socket is closed, the host ends
  // what shows it, and the window-destroyed event follows on the event loop.
  Result<void> close();
  // Payload as JSON text, embedded in the event message unchanged.
  Result<void> emit(std::string_view event, std::string_view payload_json);
  // Whether its host can hand the page mouse events (the browser host, over the browser's DevTools pipe).
  bool takes_mouse_events() const;
  // Queued for the page in order, never waiting; "page_input_unavailable" where the host cannot.
  Result<void> send_mouse_event(const PageMouseEvent& event);

 private:
  Shell* shell_;
  std::string label_;
};

}  // namespace tovix::shell
