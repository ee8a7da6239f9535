#pragma once
// Six commands that belong to other subsystems but that the dispatcher carries out itself, with their owners' services.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::dispatcher_commands {

// Command handlers.
void device_snapshot(tovix::shell::Invocation call);
void cursor_link_cal_set_rotation(tovix::shell::Invocation call);
void cursor_link_cal_pen_probe(tovix::shell::Invocation call);
void runtime_engine_set_orientation(tovix::shell::Invocation call);
void profile_calibration_select(tovix::shell::Invocation call);
void profile_calibration_set_manual_rotation(tovix::shell::Invocation call);

}  // namespace tovix_lib::dispatcher_commands
