#pragma once
// The program's way out, the same for SIGINT, SIGTERM, an exit request and the last window closing: the engine lets
// go of every held input and its lifts reach the phone, then the HID session stops, then the program's threads are
// ended or cut off from the shell, and only then is the shell torn down. A signal is an end the person did not choose
// in the window: the main page keeps its unsaved edits for the next start rather than asking about them.

#include <string_view>

#include "device/input_rest.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// The run-event hook: on the exit event, bring_input_to_rest, then the native capture is force-released ("app-exit")
// and the probe released, which lifts any cursor clip; every other run event is ignored.
void on_run_event(tovix::shell::Shell& shell, const tovix::shell::RunEvent& event);

// Sent to the main window's page when the program is ended from outside (SIGINT, SIGTERM, the session's logout): the
// page keeps its unsaved edits for the next start and closes its window without asking.
inline constexpr std::string_view kSessionEnding = "tovix://session-ending";

// Sets the shell's exit-signal hook: the first SIGINT or SIGTERM tells the main window's page kSessionEnding, and the
// program ends as its last window goes, or three seconds later whatever the page does. A second signal, or a signal
// while there is no main window, ends the program at once.
void end_session_on_signal(tovix::shell::Shell& shell);

// After the shell's loop has ended and before the shell goes: the services of the set-up hook stop, the capture's and
// the probe's threads and the engine thread end, and the link of the program's threads to the shell is cut.
void end_services(tovix::shell::Shell& shell);

}  // namespace tovix_lib
