#include "capture/native_capture_probe.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::native_capture_probe {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void native_probe_window_open(tovix::shell::Invocation call) { reject_not_implemented(call); }

void native_probe_start(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void native_probe_stop(tovix::shell::Invocation call) { reject_not_implemented(call); }

void native_probe_stats(tovix::shell::Invocation call) { reject_not_implemented(call); }

}  // namespace tovix_lib::native_capture_probe
