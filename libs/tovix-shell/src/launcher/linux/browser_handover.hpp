#pragma once
// A browser started by a launcher that then replaces itself with the program (exec): the launcher starts it with
// no thread of its own, and the program's browser host takes it over: process, output pipe and DevTools pipe,
// over which the program then gives the window its page.

#include <memory>
#include <string>

#include <sys/types.h>

#include "tovix/base/error.hpp"
#include "tovix/shell/window.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {

struct HandedBrowser {
  pid_t pid = 0;
  int output_read_fd = -1;  // the browser's output pipe, both ends open across the exec
  int output_write_fd = -1;
  int devtools_to_fd = -1;    // our ends of the browser's DevTools pipe, open across the exec; -1 when the window
  int devtools_from_fd = -1;  // opened with a launch page
  bool raised = false;        // the browser runs at the raised nice value
  std::string label;          // the window it shows
};

// Starts the browser as the browser host's `open` does, in options.data_dir (required); the pipes' descriptors are
// left open across exec.
Result<HandedBrowser> start_browser_for_exec(const BrowserHostOptions& options, const WindowSettings& settings,
                                             const std::string& url);

// The browser host of the program, with the handed browser as its first; when it came with a DevTools pipe, the
// host gives its window `url`, the page of `settings`.
Result<std::unique_ptr<WindowHost>> adopt_browser(BrowserHostOptions options, const HandedBrowser& handed,
                                                  const WindowSettings& settings, const std::string& url);

}  // namespace tovix::shell
