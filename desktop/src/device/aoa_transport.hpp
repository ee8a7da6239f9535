#pragma once
// The accessory transport: registers the session's HID devices on a phone in accessory mode, sends every report
// as an accessory HID event, and takes the devices away again when the session ends.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/hid_transport.hpp"
#include "tovix/base/error.hpp"
#include "tovix/pal/hid_descriptors.hpp"
#include "tovix/pal/libusb_impl.hpp"

namespace tovix_lib {

class AoaHidTransport final : public HidTransport {
 public:
  // Opens the phone and registers one HID device per kind, in order, pausing 100 ms after each. Errors:
  // "hid_open_failed_" + the open error's code, or "hid_register_failed" (everything registered so far,
  // the failing kind included, is unregistered and the phone closed).
  static tovix::Result<std::unique_ptr<AoaHidTransport>> open(const tovix::pal::UsbDeviceId& identity,
                                                              std::span<const tovix::pal::HidDeviceKind> kinds,
                                                              tovix::pal::UsbEnv& env = tovix::pal::system_usb_env());

  std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override;
  // The event goes out as a USB transfer started without waiting; completions come on libusb's event thread.
  void start_report(std::uint16_t hid_id, std::span<const std::uint8_t> report, SendDone done) override;
  void close() && override;

  const std::vector<std::uint16_t>& registered() const { return registered_; }

 private:
  explicit AoaHidTransport(tovix::pal::libusb_impl::OpenedUsbDevice device) : device_(std::move(device)) {}
  void unregister_all();

  tovix::pal::libusb_impl::OpenedUsbDevice device_;
  std::vector<std::uint16_t> registered_;  // registration order, no duplicates
};

}  // namespace tovix_lib
