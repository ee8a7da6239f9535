/*
 * Moves the start-up states into the shell's registry one by one and returns the first failure,
 * leaving later states unregistered.
 */
#include "app/app_states.hpp"

#include <utility>

#include "device/input_rest.hpp"

namespace tovix_lib {

tovix::Result<void> manage_app_states(tovix::shell::StateRegistry& states, AppStates app) {
  if (auto r = states.manage<ProgramState>(std::move(app.program)); !r) return r;
  if (auto r = states.manage<UsbState>(std::move(app.usb)); !r) return r;
  // Must come before the move below; a handler already given is kept.
  if (!app.cloud.bring_input_to_rest) app.cloud.bring_input_to_rest = bring_input_to_rest;
  if (auto r = states.manage<CloudState>(std::move(app.cloud)); !r) return r;
  return states.manage<DriverHelperState>(std::move(app.driver_helper));
}

}  // namespace tovix_lib
