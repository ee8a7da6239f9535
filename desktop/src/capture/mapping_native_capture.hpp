#pragma once
// Native mouse capture for the mapping window: raw motion, buttons and wheel, with the cursor kept inside the window.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::mapping_native_capture {

// Command handlers.
void mapping_native_capture_start(tovix::shell::Invocation call);
void mapping_native_capture_stop(tovix::shell::Invocation call);
void mapping_native_capture_status(tovix::shell::Invocation call);

}  // namespace tovix_lib::mapping_native_capture
