#pragma once
// Flashing the bridge board's firmware. Only one flash may run at a time; the flag is taken by atomic exchange.

#include <atomic>

#include "tovix/shell/invocation.hpp"

namespace tovix_lib {

struct FirmwareState {
  std::atomic<bool> busy{false};
};

}  // namespace tovix_lib

namespace tovix_lib::firmware {

// Command handlers.
void firmware_available(tovix::shell::Invocation call);
void firmware_flash(tovix::shell::Invocation call);

}  // namespace tovix_lib::firmware
