#pragma once
// The states start-up builds, one for the program as a whole and one for each subsystem that keeps one, before they
// are handed to the shell; each command finds the one it needs by its type.

#include "account/cloud_state.hpp"
#include "command/program_state.hpp"
#include "device/usb_state.hpp"
#include "drivers/helper_state.hpp"
#include "tovix/base/error.hpp"
#include "tovix/shell/state_registry.hpp"

namespace tovix_lib {

struct AppStates {
  ProgramState program;
  UsbState usb;
  CloudState cloud;
  DriverHelperState driver_helper;
};

// Registers the four states of `app` in their order: ProgramState, UsbState, CloudState, DriverHelperState; the
// cloud state's exit order, unless given, is the device link's bring_input_to_rest.
tovix::Result<void> manage_app_states(tovix::shell::StateRegistry& states, AppStates app);

}  // namespace tovix_lib
