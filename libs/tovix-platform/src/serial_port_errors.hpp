#pragma once
// Which failed reads and writes of a serial line mean the board has gone: the portable errors (serial_port_errors.cpp)
// and the system's own numbers, one implementation per system.

namespace tovix::platform {

// An errno value: not found, reset, aborted, not connected, a broken pipe, or what an unplugged adapter gives on
// Linux (EIO, ENXIO, ENODEV).
bool errno_serial_error_lost(int error);
// A number of the system's own error category: errno on Linux, a Win32 error on Windows.
bool system_serial_error_lost(int error);

}  // namespace tovix::platform
