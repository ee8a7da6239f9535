#pragma once
// The CH340 USB-serial driver: whether it works, and its bundled installer.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::ch340 {

// Command handlers.
void ch340_driver_status(tovix::shell::Invocation call);
void ch340_installer_available(tovix::shell::Invocation call);
void ch340_install_driver(tovix::shell::Invocation call);

}  // namespace tovix_lib::ch340
