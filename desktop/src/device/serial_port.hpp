#pragma once
// The serial line to a bridge board: opened exclusively at the bridge's settings, with bounded reads and writes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "tovix/base/error.hpp"

namespace tovix_lib {

// An open serial line at the bridge's settings (921600 8N1, no flow control), held exclusively. Reads wait at most
// the time-out for the first byte; a write that does not finish within it fails.
class SerialPort {
 public:
  SerialPort(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
  SerialPort(SerialPort&& other) noexcept : fd_(std::exchange(other.fd_, -1)), timeout_(other.timeout_) {}
  SerialPort& operator=(SerialPort&& other) noexcept;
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
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
};

// Whether a port name from the page may be opened or passed on (the flasher's command line takes the same check):
// only "/dev/tty" followed by letters, digits and "_", or "/dev/pts/" and a number. Anything else ("..", spaces,
// options, other folders) is refused before it reaches the system.
bool is_valid_serial_port_name(std::string_view port);

// Opens the port exclusively with the bridge's settings and `timeout` for reads and writes, then clears DTR and
// RTS (their failures ignored). A port the user may not open is "serial_permission_denied" with, as its message,
// the group whose members may (the node's group, when its mode lets that group read and write), else no message;
// every other failure is "serial_open_failed". The detail goes to the log.
tovix::Result<SerialPort> open_serial(std::string_view port, std::chrono::milliseconds timeout);

// Whether a failed serial read or write means the board has gone (the session ends as a lost device).
bool serial_device_lost(std::error_code error);

}  // namespace tovix_lib
