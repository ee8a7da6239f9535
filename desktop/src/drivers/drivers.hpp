#pragma once
// Driver install plans for a phone interface: cloud package lookup, cache and verification, and notices.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::drivers {

// Command handlers.
void driver_resolve_install_plan(tovix::shell::Invocation call);
void driver_subscribe_notification(tovix::shell::Invocation call);

}  // namespace tovix_lib::drivers
