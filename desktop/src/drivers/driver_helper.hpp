#pragma once
// Running the driver helper program, directly or elevated, and reading its answer.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::driver_helper {

// Command handlers.
void driver_helper_inspect(tovix::shell::Invocation call);
void driver_helper_bind(tovix::shell::Invocation call);
void driver_helper_restore(tovix::shell::Invocation call);
void driver_list_recovery_points(tovix::shell::Invocation call);
void driver_list_temp_drivers(tovix::shell::Invocation call);
void driver_cleanup_temp_drivers(tovix::shell::Invocation call);

}  // namespace tovix_lib::driver_helper
