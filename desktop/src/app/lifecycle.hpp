#pragma once
// The program's way out, the same for SIGINT, SIGTERM, an exit request and the last window closing: the engine lets
// go of every held input and its lifts reach the phone, then the HID session stops, then the program's threads are
// ended or cut off from the shell, and only then is the shell torn down. A signal first asks the main window, as
// its close button does, so that unsaved edits are not ended without a word.

#include "device/input_rest.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// The run-event hook: on the exit event, bring_input_to_rest, then the native capture is force-released ("app-exit")
// and the probe released, which lifts any cursor clip; every other run event is ignored.
void on_run_event(tovix::shell::Shell& shell, const tovix::shell::RunEvent& event);

// Sets the shell's exit-signal hook: the first SIGINT or SIGTERM asks the main window's page to close its window,
// which the page does at once unless the editor holds unsaved edits, which it asks the person about first (and
// says so with `window_close_held`); the program ends as its last window goes. A page that neither closes nor says
// it asks within a second, a second signal while that question is open, or a signal while the main window has no
// page, ends the program. Once the person keeps the window open (`window_close_kept`), the next signal asks again.
void ask_before_exit_on_signal(tovix::shell::Shell& shell);

// `window_close_held` (no arguments) → null: the main page asks the person before its window closes, so a signal's
// exit waits for their answer.
void window_close_held(tovix::shell::Invocation call);

// `window_close_kept` (no arguments) → null: the person chose to keep the main window open, so the question a
// signal opened is over and the next signal asks again instead of ending the program.
void window_close_kept(tovix::shell::Invocation call);

// After the shell's loop has ended and before the shell goes: the services of the set-up hook stop, the capture's and
// the probe's threads and the engine thread end, and the link of the program's threads to the shell is cut.
void end_services(tovix::shell::Shell& shell);

}  // namespace tovix_lib
