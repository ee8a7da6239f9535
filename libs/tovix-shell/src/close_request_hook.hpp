#pragma once
// How the shell hears of a window's close that the browser held back for its page's unsaved work (see
// tovix/shell/close_request.hpp). Only the browser host can tell; other hosts never call the handler.

#include <functional>
#include <string>

#include "tovix/shell/window_host.hpp"

namespace tovix::shell {

// Called on a thread of the host's with the window's label; true when the page was told (the browser's own question
// is then set aside and the window stays until its page closes it), false to leave the browser's question standing.
using CloseRequested = std::function<bool(const std::string& label)>;

// Sets (or, with an empty handler, clears) the host's handler; never called after clearing returns.
void hear_close_requests(WindowHost& host, CloseRequested handler);

}  // namespace tovix::shell
