#pragma once
// A window's close that the page should ask about first. The browser holds a close by the window manager (or by its
// own keys) back while the page holds unsaved work; the shell then sets the browser's own question aside and tells
// the page, which asks the person in its own words and closes its window itself when they agree. A program may do
// the same when it is told to end (SIGINT, SIGTERM).

#include <functional>
#include <string_view>

#include "tovix/shell/shell.hpp"

namespace tovix::shell {

// The event (payload null) a window's page gets when its window was asked to close.
inline constexpr std::string_view kWindowCloseRequested = "tovix://window-close-requested";

// Any thread: tells the page of window `label` that its window was asked to close; false when there is no such
// window. A page that is reconnecting just then misses it.
bool request_close(Shell& shell, std::string_view label);

// Managed as a state (shell.manage(ExitSignalHook{...})) before run(): what SIGINT and SIGTERM do, on the loop, once
// per signal, instead of request_exit(0).
struct ExitSignalHook {
  std::function<void(Shell&)> on_signal;
};

}  // namespace tovix::shell
