#pragma once
// The serial line to a bridge board: opened exclusively at the bridge's settings, with bounded reads and writes.
// termios on Linux; the communications functions on Windows (CreateFileW on "\\.\COMn", SetCommState,
// SetCommTimeouts).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix::platform {

// An open serial line at the bridge's settings (921600 8N1, no flow control), held exclusively. Reads wait at most
// the time-out for the first byte; a write that does not finish within it fails.
class SerialPort {
 public:
  // Takes over an open line: a descriptor (Linux), a HANDLE (Windows).
  SerialPort(std::intptr_t handle, std::chrono::milliseconds timeout) : handle_(handle), timeout_(timeout) {}
  SerialPort(SerialPort&& other) noexcept : handle_(std::exchange(other.handle_, kNone)), timeout_(other.timeout_) {}
  SerialPort& operator=(SerialPort&& other) noexcept {
    if (this != &other) {
      SerialPort old(std::exchange(handle_, std::exchange(other.handle_, kNone)), timeout_);  // closes ours
      timeout_ = other.timeout_;
    }
    return *this;
  }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // The bytes read (0 when nothing came within the time-out), or the system's error.
  std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> into);
  // Writes every byte, retrying partial writes; a time-out or a write of zero bytes is an error.
  std::expected<void, std::error_code> write_all(std::span<const std::uint8_t> bytes);
  // Waits for the output to leave (bounded by the time-out); failures are ignored.
  void flush();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
  std::chrono::milliseconds timeout_;
};

// Whether a port name from the page may be opened or passed on (the flasher's command line takes the same check).
// On Linux only "/dev/tty" followed by letters, digits and "_", or "/dev/pts/" and a number; on Windows a device
// name of letters, digits and "_" that begins with a letter ("COM3"), alone or after "\\.\". Anything else ("..",
// spaces, options, other folders) is refused before it reaches the system.
bool is_valid_serial_port_name(std::string_view port);

// Opens the port exclusively with the bridge's settings and `timeout` for reads and writes, then clears DTR and
// RTS (their failures ignored). On Windows the port is opened as "\\.\" and its name unless the name begins with
// a backslash. On Linux a port the user may not open is "serial_permission_denied" with, as its message, the group
// whose members may (the node's group, when its mode lets that group read and write), else no message; every other
// failure is "serial_open_failed". The detail goes to the log.
Result<SerialPort> open_serial(std::string_view port, std::chrono::milliseconds timeout);

// Whether a failed serial read or write means the board has gone (the session ends as a lost device).
bool serial_device_lost(std::error_code error);

// The serial ports the system lists, by name: on Linux libserialport's list (the devices under /sys/class/tty,
// without the phantom 8250 ports); on Windows the present devices of the setup classes "Ports" and "Modem" by their
// "PortName" (parallel ports left out), then the names of the SERIALCOMM device map not listed yet. Error code
// "serial_enumeration_failed" with the system's text.
Result<std::vector<std::string>> serial_port_names();

}  // namespace tovix::platform
