/*
 * Sends each HID report as one framed write, and sorts write errors into a lost device or a failed
 * send.
 */
#include "device/serial_transport.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tovix_lib {
namespace {

constexpr std::uint8_t kFrameStart = 0xF4;

}  // namespace

std::expected<void, HidSendError> SerialHidTransport::send_report(std::uint16_t hid_id,
                                                                  std::span<const std::uint8_t> report) {
  std::array<std::uint8_t, 3 + 255> frame{};
  // The length travels in one byte, so a longer report is refused before anything is written.
  if (report.size() > 255)
    return std::unexpected(HidSendError{HidSendError::Kind::SendFailed, "serial write: report too long"});
  frame[0] = kFrameStart;
  frame[1] = static_cast<std::uint8_t>(hid_id & 0xFF);
  frame[2] = static_cast<std::uint8_t>(report.size());
  std::copy(report.begin(), report.end(), frame.begin() + 3);
  // An 11-byte report with id 3 goes out as F4 03 0B and its bytes, 14 in all.
  auto written = port_.write_all(std::span<const std::uint8_t>(frame.data(), 3 + report.size()));
  if (written) return {};
  const auto kind = serial_device_lost(written.error()) ? HidSendError::Kind::DeviceLost
                                                        : HidSendError::Kind::SendFailed;
  return std::unexpected(HidSendError{kind, "serial write: " + tovix::os_error_text(written.error())});
}

void SerialHidTransport::close() && {
  // Flushed while port_ still owns the line; the local then takes it over and ends with this
  // function.
  port_.flush();
  SerialPort closing = std::move(port_);
}

}  // namespace tovix_lib
