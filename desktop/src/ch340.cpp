#include "ch340.hpp"

#include "command_args.hpp"
#include "dispatch.hpp"

namespace tovix_lib::ch340 {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void ch340_driver_status(tovix::shell::Invocation call) { reject_not_implemented(call); }

void ch340_installer_available(tovix::shell::Invocation call) { reject_not_implemented(call); }

void ch340_install_driver(tovix::shell::Invocation call) { reject_not_implemented(call); }

}  // namespace tovix_lib::ch340
