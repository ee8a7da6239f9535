#include "drivers/driver_helper.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::driver_helper {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void driver_helper_inspect(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void driver_helper_bind(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void driver_helper_restore(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void driver_list_recovery_points(tovix::shell::Invocation call) { reject_not_implemented(call); }

void driver_list_temp_drivers(tovix::shell::Invocation call) { reject_not_implemented(call); }

void driver_cleanup_temp_drivers(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::driver_helper
