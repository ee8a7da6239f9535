#pragma once
// The page's engine commands: each reads its arguments, turns them into one engine command and answers at once.
// What the engine then does shows only in touch reports and events. The engine started here sends its touch
// reports to the HID session's slot and its events to the shell's windows.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::engine_commands {

// Command handlers.
void runtime_engine_start(tovix::shell::Invocation call);
void runtime_engine_stop(tovix::shell::Invocation call);
void runtime_engine_load(tovix::shell::Invocation call);
void runtime_engine_key(tovix::shell::Invocation call);
void runtime_engine_wheel(tovix::shell::Invocation call);
void runtime_engine_cursor_pos(tovix::shell::Invocation call);
void runtime_engine_cursor_tap(tovix::shell::Invocation call);
void runtime_engine_release(tovix::shell::Invocation call);
void runtime_engine_set_transform(tovix::shell::Invocation call);
void runtime_engine_set_trails(tovix::shell::Invocation call);
void runtime_engine_pen_shown(tovix::shell::Invocation call);
void runtime_engine_set_orientation(tovix::shell::Invocation call);

}  // namespace tovix_lib::engine_commands
