#include "drivers/drivers.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::drivers {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void driver_resolve_install_plan(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void driver_subscribe_notification(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::drivers
