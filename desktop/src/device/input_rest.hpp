#pragma once
// Bringing the phone's input to rest, the one order every way out of a mapping takes (exit, a window destroyed, an
// update's installer): the engine lets go of every held input and its lifts reach the phone, then the HID session
// stops.

#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// The engine releases every key and finger and its lifts are queued (waited for, briefly), then the HID session is
// stopped, which delivers what is queued before it ends. Used on exit and whenever a window is destroyed.
void bring_input_to_rest(tovix::shell::Shell& shell);

}  // namespace tovix_lib
