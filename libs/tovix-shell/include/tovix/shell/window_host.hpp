#pragma once
// What makes a built window visible to a person. `none` only announces each window's URL on standard output (tests,
// headless runs: whoever reads the line opens the page); `browser` starts Chromium in app mode, one process with a
// fresh profile folder per window, and ends it when the shell closes the window.

#include <iosfwd>
#include <memory>
#include <string>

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
};

// Prints one line {"window":"LABEL","url":"…"} per opened window to `out` (flushed at once).
std::unique_ptr<WindowHost> make_none_host(std::ostream& out);

// Starts `chromium` with --app=URL and its own profile folder under a fresh temporary folder.
std::unique_ptr<WindowHost> make_browser_host(std::string chromium = "/usr/bin/chromium");

// From TOVIX_WINDOW_HOST: "none" or "browser"; unset means "browser" when DISPLAY is set, else "none".
// Any other value fails with "window_host_unknown".
Result<std::unique_ptr<WindowHost>> host_from_environment();

}  // namespace tovix::shell
