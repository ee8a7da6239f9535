#include "firmware.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::firmware {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void firmware_available(tovix::shell::Invocation call) { reject_not_implemented(call); }

void firmware_flash(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<std::string>{"port"}, Arg<std::optional<std::uint32_t>>{"baud"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::firmware
