#pragma once
// The stores of device calibrations and of each profile's calibration selection.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::calibration_store {

// Command handlers.
void calibration_get(tovix::shell::Invocation call);
void calibration_save(tovix::shell::Invocation call);
void calibration_list(tovix::shell::Invocation call);
void calibration_delete(tovix::shell::Invocation call);
void profile_calibration_get(tovix::shell::Invocation call);
void profile_calibration_select(tovix::shell::Invocation call);
void profile_calibration_set_manual_rotation(tovix::shell::Invocation call);

}  // namespace tovix_lib::calibration_store
