#pragma once
// The serial ports the system lists, for the bridge panel.

#include <string>
#include <vector>

namespace tovix_lib {

// The serial ports the system lists (tovix::platform::serial_port_names), by name. Empty, with a warning, when the
// enumeration fails.
std::vector<std::string> list_serial_ports();

}  // namespace tovix_lib
