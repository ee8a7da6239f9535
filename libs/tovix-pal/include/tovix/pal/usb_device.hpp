#pragma once
// An opened USB device and the transfers that run on it. It has one owner at a time and is moved, not
// shared; destroying it closes the device.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/pal/usb_backend.hpp"
#include "tovix/pal/usb_error.hpp"

namespace tovix::pal {

enum class Direction : std::uint8_t { Out = 0, In = 1 };
enum class RequestType : std::uint8_t { Standard = 0, Class = 1, Vendor = 2 };
enum class Recipient : std::uint8_t { Device = 0, Interface = 1, Endpoint = 2, Other = 3 };

struct ControlRequest {
  Direction direction = Direction::Out;
  RequestType request_type = RequestType::Vendor;
  Recipient recipient = Recipient::Device;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;        // bytes to read; IN only (OUT takes its length from data)
  std::vector<std::uint8_t> data;  // bytes to send; OUT only
  std::uint32_t timeout_ms = 1000;

  // The setup packet's bmRequestType: 0x40 for vendor OUT to the device, 0xC0 for vendor IN.
  std::uint8_t bm_request_type() const {
    return static_cast<std::uint8_t>(static_cast<unsigned>(direction) * 0x80 +
                                     static_cast<unsigned>(request_type) * 0x20 + static_cast<unsigned>(recipient));
  }
  bool operator==(const ControlRequest&) const = default;
};

// A vendor request to the device, the only kind the accessory protocol uses.
ControlRequest vendor_out(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::vector<std::uint8_t> data = {});
ControlRequest vendor_in(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length);

struct BulkRequest {
  std::uint8_t endpoint = 0;  // bit 7 set for an IN endpoint
  Direction direction = Direction::Out;
  std::vector<std::uint8_t> data;  // OUT only
  std::uint16_t length = 0;        // IN only
  std::uint32_t timeout_ms = 1000;
};

class UsbDevice {
 public:
  UsbDevice(std::unique_ptr<RawHandle> handle, std::string platform_id);

  const std::string& platform_id() const { return platform_id_; }
  // IN: the bytes received (at most `length`). OUT: empty, and only when every data byte was written.
  std::expected<std::vector<std::uint8_t>, UsbError> control_transfer(const ControlRequest& request);
  // Starts an OUT request without waiting for the device: `done` gets what control_transfer would have given, once,
  // on the thread that handles this device's USB events (before this returns, for backends without one). Requests
  // end in the order they were started. An error here means nothing was started and `done` is never called.
  using ControlOutDone = std::function<void(std::expected<void, UsbError>)>;
  std::expected<void, UsbError> submit_control_out(const ControlRequest& request, ControlOutDone done);
  // IN: the bytes read. OUT: empty. A time-out or interruption after some bytes moved counts as success.
  std::expected<std::vector<std::uint8_t>, UsbError> bulk_transfer(const BulkRequest& request);

 private:
  std::unique_ptr<RawHandle> handle_;
  std::string platform_id_;
};

enum class UsbOpenErrorKind { PermissionDenied, DeviceBusy, WinUsbNotBound, DeviceGone };

std::string_view display_name(UsbOpenErrorKind kind);  // "PermissionDenied"
std::string_view code_text(UsbOpenErrorKind kind);     // "permission_denied"

struct UsbOpenError {
  UsbOpenErrorKind kind = UsbOpenErrorKind::DeviceGone;
  std::string platform_id;
  std::string message;
  std::optional<std::int64_t> native_code;

  bool operator==(const UsbOpenError&) const = default;
};

// "open failed [WinUsbNotBound] on bus-001/addr-014/port-3: NotSupported (native_code=Some(-12))".
std::string display_text(const UsbOpenError& error);

// How a libusb_open failure is classified.
UsbOpenErrorKind open_error_kind(int libusb_code);

}  // namespace tovix::pal
