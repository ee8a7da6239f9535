#pragma once
// The serial line to a bridge board: opened exclusively at the bridge's settings, with bounded reads and writes.

#include "tovix/platform/serial_port.hpp"

namespace tovix_lib {

using tovix::platform::is_valid_serial_port_name;
using tovix::platform::open_serial;
using tovix::platform::serial_device_lost;
using tovix::platform::SerialPort;

}  // namespace tovix_lib
