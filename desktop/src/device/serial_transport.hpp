#pragma once
// The serial bridge transport: each report framed for the board on the serial line.

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "device/hid_transport.hpp"
#include "device/serial_port.hpp"

namespace tovix_lib {

// Writes one frame per report: 0xF4, the HID id's low byte, the length's low byte, the report. Reads nothing.
class SerialHidTransport final : public HidTransport {
 public:
  explicit SerialHidTransport(SerialPort port) : port_(std::move(port)) {}
  std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override;
  void close() && override;

 private:
  SerialPort port_;
};

}  // namespace tovix_lib
