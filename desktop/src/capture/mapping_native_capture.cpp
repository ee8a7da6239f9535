#include "capture/mapping_native_capture.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::mapping_native_capture {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void mapping_native_capture_start(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void mapping_native_capture_stop(tovix::shell::Invocation call) { reject_not_implemented(call); }

void mapping_native_capture_status(tovix::shell::Invocation call) { reject_not_implemented(call); }

}  // namespace tovix_lib::mapping_native_capture
