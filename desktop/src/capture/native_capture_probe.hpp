#pragma once
// The probe window that measures the native capture path.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::native_capture_probe {

// Command handlers.
void native_probe_window_open(tovix::shell::Invocation call);
void native_probe_start(tovix::shell::Invocation call);
void native_probe_stop(tovix::shell::Invocation call);
void native_probe_stats(tovix::shell::Invocation call);

}  // namespace tovix_lib::native_capture_probe
