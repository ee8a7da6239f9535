#pragma once
// How a HID session delivers reports: the transport interface, and its accessory implementation that
// registers the session's HID devices on a phone in accessory mode, sends every report as an accessory
// HID event, and takes the devices away again when the session ends; and the serial bridge implementation that
// frames the same reports for a bridge board, with the board's port list and probe.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "device/esp32_probe_lines.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/pal/hid_descriptors.hpp"
#include "tovix/pal/libusb_impl.hpp"

namespace tovix_lib {

struct HidSendError {
  enum class Kind {
    DeviceLost,  // the phone or board is gone; the session must end
    SendFailed,  // anything else
  };
  Kind kind = Kind::SendFailed;
  std::string message;
};

// One transport per session, used by one thread at a time (built by the start command, then moved to the
// session's worker).
class HidTransport {
 public:
  virtual ~HidTransport() = default;
  virtual std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) = 0;
  // Ends the transport with whatever the protocol needs; never fails. Destroying a transport without it
  // only releases its resources.
  virtual void close() && = 0;
};

// Closes the transport and discards it.
void close_transport(std::unique_ptr<HidTransport> transport);

class AoaHidTransport final : public HidTransport {
 public:
  // Opens the phone and registers one HID device per kind, in order, pausing 100 ms after each. Errors:
  // "hid_open_failed_" + the open error's code, or "hid_register_failed" (everything registered so far,
  // the failing kind included, is unregistered and the phone closed).
  static std::expected<std::unique_ptr<AoaHidTransport>, std::string> open(
      const tovix::pal::UsbDeviceId& identity, std::span<const tovix::pal::HidDeviceKind> kinds,
      tovix::pal::UsbEnv& env = tovix::pal::system_usb_env());

  std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override;
  void close() && override;

  const std::vector<std::uint16_t>& registered() const { return registered_; }

 private:
  explicit AoaHidTransport(tovix::pal::libusb_impl::OpenedUsbDevice device) : device_(std::move(device)) {}
  void unregister_all();

  tovix::pal::libusb_impl::OpenedUsbDevice device_;
  std::vector<std::uint16_t> registered_;  // registration order, no duplicates
};


// ---- The serial bridge: a board on a serial line that presents the reports to the phone.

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
// RTS (their failures ignored). "serial_open_failed" on any failure; the detail goes to the log.
std::expected<SerialPort, std::string> open_serial(std::string_view port, std::chrono::milliseconds timeout);

// Whether a failed serial read or write means the board has gone (the session ends as a lost device).
bool serial_device_lost(std::error_code error);

// Writes one frame per report: 0xF4, the HID id's low byte, the length's low byte, the report. Reads nothing.
class SerialHidTransport final : public HidTransport {
 public:
  explicit SerialHidTransport(SerialPort port) : port_(std::move(port)) {}
  std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override;
  void close() && override;

 private:
  SerialPort port_;
};

// The serial ports the system lists (on this platform the devices under /sys/class/tty), by name. Empty, with a
// warning, when the enumeration fails.
std::vector<std::string> list_serial_ports();

// {"status","fwProto","expectedProto"}
std::string esp32_probe_json(const Esp32ProbeResult& result);

struct Esp32ProbeOptions {
  std::chrono::milliseconds deadline{6000};
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();
};

// Pings the board and reads its lines until it has both identified itself and told whether its HID side is
// connected, or the deadline passes. Fails with "serial_open_failed" when the port cannot be opened.
std::expected<Esp32ProbeResult, std::string> esp32_probe(std::string_view port, const Esp32ProbeOptions& options = {});

}  // namespace tovix_lib
