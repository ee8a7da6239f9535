#pragma once
// What makes a built window visible to a person. `none` only announces each window's URL on standard output (tests,
// headless runs: whoever reads the line opens the page); `browser` shows every window as a Chromium app window.

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/shell/window.hpp"

namespace tovix::shell {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A window was built; `url` is its page with label and token.
  virtual Result<void> open(const WindowSettings& settings, const std::string& url) = 0;
  // The shell closed the window; the host ends whatever shows it. Called once per opened window at most.
  virtual void close(const std::string& label) = 0;
  // See Window::takes_mouse_events and Window::send_mouse_event. Safe from any thread.
  virtual bool takes_mouse_events(const std::string& label) {
    (void)label;
    return false;
  }
  virtual Result<void> send_mouse_event(const std::string& label, const PageMouseEvent& event) {
    (void)event;
    return fail("page_input_unavailable", "the window " + label + " takes no mouse events from the program");
  }
};

// Prints one line {"window":"LABEL","url":"…"} per opened window to `out` (flushed at once).
std::unique_ptr<WindowHost> make_none_host(std::ostream& out);

struct BrowserHostOptions {
  std::string chromium = "chromium";  // searched on PATH
  // Holds the Chromium profile "profile", kept from run to run so that what the pages store survives, and the
  // private launch pages, removed when the host ends. Empty: a fresh temporary folder, removed when the host ends.
  std::filesystem::path data_dir;
  // How long the browser may take to end after the host (then SIGTERM, and as long again before SIGKILL).
  std::chrono::milliseconds exit_grace{5000};
};

// All windows share one Chromium profile, and so one browser process and one local storage per origin. The
// browser's own output goes to the debug log (target "tovix_shell::browser"). Pages close their own windows (the
// shell tells them to), and the browser ends after its last one; the host's destruction waits for that, ends a
// browser that does not (see exit_grace), and then removes what it made.
std::unique_ptr<WindowHost> make_browser_host(BrowserHostOptions options = {});

// The end of the X class name of the browser window labelled `label`: "launch-LABEL-TAG.html", where TAG is drawn
// anew by every run of the program. Chromium names an app window's class after the page it was launched with, so
// the native capture finds this run's window by it, and never the window of another copy running beside it.
std::string window_class_suffix(std::string_view label);

// From TOVIX_WINDOW_HOST: "none" or "browser"; unset means "browser" when DISPLAY is set, else "none".
// Any other value fails with "window_host_unknown".
// The name host_from_environment goes by: TOVIX_WINDOW_HOST as set, or the default for the display.
std::string chosen_window_host();
Result<std::unique_ptr<WindowHost>> host_from_environment(BrowserHostOptions browser = {});

}  // namespace tovix::shell
