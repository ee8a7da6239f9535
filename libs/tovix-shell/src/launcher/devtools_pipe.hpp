#pragma once
// The browser's DevTools pipe: how a window gets its page, token and all, without the token passing through a
// command line, an environment or a file that others might read. Chromium started with --remote-debugging-pipe
// reads DevTools messages (JSON, each ended by a NUL byte) on its descriptor 3 and writes its own on descriptor 4
// (on Windows the C runtime's descriptors 3 and 4, whose handles the child inherits); only we hold the other ends.
// The browser ends when the pipe closes, so its ends live as long as the browser.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "tovix/base/error.hpp"

namespace tovix::shell {

// One end as the system holds it: a descriptor on Linux, a handle on Windows.
using PipeEnd = std::intptr_t;
inline constexpr PipeEnd kNoPipeEnd = -1;

struct DevToolsPipe {
  PipeEnd to_browser = kNoPipeEnd;    // ours; the browser's descriptor 3 reads from it
  PipeEnd from_browser = kNoPipeEnd;  // ours; the browser's descriptor 4 writes to it
  PipeEnd child_in = kNoPipeEnd;      // the child's ends, for starting it; closed here once it runs
  PipeEnd child_out = kNoPipeEnd;
};

// Writes to the browser's pipe for all who talk over it (the page's session, the pages' input): each message whole
// under one lock, the commands numbered from one count, so that their answers cannot be mistaken for one another.
class DevToolsWriter {
 public:
  explicit DevToolsWriter(PipeEnd to_browser) : to_browser_(to_browser) {}
  // Sends `method` (to `session` when not empty) and returns its number. Failure: "devtools_pipe_failed".
  // `numbered` is told the number before the message is written, so that the answer finds it expected.
  Result<int> send(const std::string& method, nlohmann::json params, const std::string& session = {},
                   const std::function<void(int)>& numbered = {});

 private:
  PipeEnd to_browser_;
  std::mutex lock_;  // guards last_id_ and the writing
  int last_id_ = 0;
};

// Both pipes, every end kept from children (close-on-exec, not inheritable); on Linux the child's ends numbered
// above 4 so that a spawn can move them to 3 and 4. Failure: "window_host_failed".
Result<DevToolsPipe> make_devtools_pipe();

// Closes the child's ends (once the child has them) or our ends (once the browser is gone); -1 is skipped.
void close_child_ends(DevToolsPipe& pipe);
void close_our_ends(DevToolsPipe& pipe);

// Waits for the browser's first page, navigates it to `url` and leaves it again, so that no DevTools session stays
// open on it. Returns when the browser took the navigation. Failure: "devtools_pipe_failed" when the pipe closes,
// the browser refuses or `deadline` passes first; "page_load_failed" when the browser could not load the page.
// Never says `url` in a message: it carries the token.
Result<void> navigate_first_page(const DevToolsPipe& pipe, const std::string& url,
                                 std::chrono::steady_clock::time_point deadline);

// What show_first_page does once the page is there. `navigated` is called when the browser took the navigation.
// With `unload_asked`, the session stays on the page for the browser's life: each time the browser would ask its own
// question before the page unloads (the page holds its unload back: unsaved edits), `unload_asked` is called, and
// when it answers true the browser's question is dismissed and the page stays; the page asks in its own words.
struct FirstPageWatch {
  std::function<void()> navigated;
  std::function<bool()> unload_asked;
  // Where the session writes, when others write to the pipe too; null: a writer of the session's own.
  DevToolsWriter* writer = nullptr;
  // Told every message the browser sends, while the session reads the pipe (the answers to others' commands too).
  std::function<void(const nlohmann::json&)> heard;
};

// As navigate_first_page, then watches the page as `watch` says. With `unload_asked` it returns only once the
// browser has gone (the pipe closed), successfully; a failure before the navigation fails as above, one after it
// (the browser refuses the watch's session) with "page_watch_failed": the page is shown, so nothing opens it again.
Result<void> show_first_page(const DevToolsPipe& pipe, const std::string& url,
                             std::chrono::steady_clock::time_point deadline, const FirstPageWatch& watch);

}  // namespace tovix::shell
