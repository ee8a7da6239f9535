#pragma once
// How a HID session delivers reports: the transport interface, and its accessory implementation that
// registers the session's HID devices on a phone in accessory mode, sends every report as an accessory
// HID event, and takes the devices away again when the session ends.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

}  // namespace tovix_lib
