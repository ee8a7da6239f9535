/*
 * Builds vendor control requests, runs control and bulk transfers over a RawHandle, and turns
 * libusb's integer results into data or a UsbError. A negative result is an error code; for
 * control transfers a result of zero or more is the byte count, while bulk transfers report the
 * count through a separate argument. Blocking and submitted OUT control transfers both pass their
 * result through out_outcome, so a short write is an error on either path. The remaining functions
 * classify open failures and give them their texts.
 */
#include "tovix/pal/usb_device.hpp"

#include <fmt/format.h>
#include <libusb-1.0/libusb.h>

#include "tovix/base/log.hpp"

namespace tovix::pal {

ControlRequest vendor_out(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                          std::vector<std::uint8_t> data) {
  ControlRequest r;
  r.direction = Direction::Out;
  r.request = request;
  r.value = value;
  r.index = index;
  r.data = std::move(data);
  return r;
}

ControlRequest vendor_in(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length) {
  ControlRequest r;
  r.direction = Direction::In;
  r.request = request;
  r.value = value;
  r.index = index;
  r.length = length;
  return r;
}

UsbDevice::UsbDevice(std::unique_ptr<RawHandle> handle, std::string platform_id)
    : handle_(std::move(handle)), platform_id_(std::move(platform_id)) {}

namespace {

// What an OUT request's libusb result means: the phone took only part of the request, the request did not happen
// as asked.
std::expected<void, UsbError> out_outcome(int rc, std::size_t length) {
  if (rc < 0) return std::unexpected(usb_error_from_libusb(rc));
  if (tovix::log::enabled("tovix_pal", tovix::log::Level::trace)) {
    tovix::log::emit("tovix_pal", tovix::log::Level::trace, fmt::format("control out wrote {} bytes", rc), {});
  }
  // rc is not negative here, so the cast keeps its value. With 3 of 8 bytes written the text is
  // "short write: 3 of 8 bytes", and there is no native code because libusb itself reported no
  // failure.
  if (static_cast<std::size_t>(rc) < length) {
    return std::unexpected(UsbError{UsbErrorKind::Io,
                                    "short write: " + std::to_string(rc) + " of " + std::to_string(length) + " bytes",
                                    std::nullopt});
  }
  return {};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, UsbError> UsbDevice::control_transfer(const ControlRequest& request) {
  if (request.direction == Direction::Out) {
    // The length field of a control transfer has 16 bits, so 65535 bytes is the most one request
    // can carry. A larger one is refused before it reaches the handle.
    if (request.data.size() > 0xFFFF) return std::unexpected(usb_error_from_libusb(LIBUSB_ERROR_INVALID_PARAM));
    std::vector<std::uint8_t> data = request.data;  // libusb wants a mutable buffer even for OUT
    const int rc = handle_->control_transfer(request.bm_request_type(), request.request, request.value, request.index,
                                             data, request.timeout_ms);
    if (auto outcome = out_outcome(rc, data.size()); !outcome) return std::unexpected(std::move(outcome.error()));
    return std::vector<std::uint8_t>{};
  }
  std::vector<std::uint8_t> buffer(request.length, 0);
  const int rc = handle_->control_transfer(request.bm_request_type(), request.request, request.value, request.index,
                                           buffer, request.timeout_ms);
  if (rc < 0) return std::unexpected(usb_error_from_libusb(rc));
  // A device may send less than was asked: 64 requested and 18 received leaves 18 bytes, without
  // the zero fill behind them.
  buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(rc), request.length));
  return buffer;
}

std::expected<void, UsbError> UsbDevice::submit_control_out(const ControlRequest& request, ControlOutDone done) {
  if (request.direction != Direction::Out || request.data.size() > 0xFFFF) {
    return std::unexpected(usb_error_from_libusb(LIBUSB_ERROR_INVALID_PARAM));
  }
  // Copied out because the callback may run after this call has returned, when the request it came
  // from may be gone.
  const std::size_t length = request.data.size();
  // RawHandle's own version runs done before it returns 0, so there a failed transfer is reported
  // through done while this call succeeds.
  const int rc = handle_->submit_control_out(
      request.bm_request_type(), request.request, request.value, request.index, request.data, request.timeout_ms,
      [length, done = std::move(done)](int result) { done(out_outcome(result, length)); });
  if (rc < 0) return std::unexpected(usb_error_from_libusb(rc));
  return {};
}

std::expected<std::vector<std::uint8_t>, UsbError> UsbDevice::bulk_transfer(const BulkRequest& request) {
  // Bit 7 of an endpoint address is its direction: 0x81 is IN, 0x01 is OUT. A request that
  // contradicts its endpoint is refused.
  const bool in_endpoint = (request.endpoint & 0x80) != 0;
  if (in_endpoint != (request.direction == Direction::In)) {
    return std::unexpected(usb_error_from_libusb(LIBUSB_ERROR_INVALID_PARAM));
  }
  std::vector<std::uint8_t> buffer = request.direction == Direction::Out ? request.data
                                                                         : std::vector<std::uint8_t>(request.length, 0);
  int transferred = 0;
  const int rc = handle_->bulk_transfer(request.endpoint, buffer, transferred, request.timeout_ms);
  // A timeout or interruption can come after some bytes have arrived. An IN request then returns
  // those bytes, which an error would lose; with none transferred the error stands.
  const bool partial_ok = (rc == LIBUSB_ERROR_TIMEOUT || rc == LIBUSB_ERROR_INTERRUPTED) && transferred > 0;
  if (rc < 0 && !partial_ok) return std::unexpected(usb_error_from_libusb(rc));
  if (request.direction == Direction::Out) return std::vector<std::uint8_t>{};
  buffer.resize(std::min<std::size_t>(static_cast<std::size_t>(std::max(transferred, 0)), buffer.size()));
  return buffer;
}

std::string_view display_name(UsbOpenErrorKind kind) {
  switch (kind) {
    case UsbOpenErrorKind::PermissionDenied:
      return "PermissionDenied";
    case UsbOpenErrorKind::DeviceBusy:
      return "DeviceBusy";
    case UsbOpenErrorKind::WinUsbNotBound:
      return "WinUsbNotBound";
    case UsbOpenErrorKind::DeviceGone:
      return "DeviceGone";
  }
  return "DeviceGone";
}

std::string_view code_text(UsbOpenErrorKind kind) {
  switch (kind) {
    case UsbOpenErrorKind::PermissionDenied:
      return "permission_denied";
    case UsbOpenErrorKind::DeviceBusy:
      return "device_busy";
    case UsbOpenErrorKind::WinUsbNotBound:
      return "winusb_not_bound";
    case UsbOpenErrorKind::DeviceGone:
      return "device_gone";
  }
  return "device_gone";
}

std::string display_text(const UsbOpenError& error) {
  std::string text = "open failed [";
  text += display_name(error.kind);
  text += "] on " + error.platform_id + ": " + error.message;
  text += " (native_code=" + optional_code_text(error.native_code) + ")";
  return text;
}

UsbOpenErrorKind open_error_kind(int libusb_code) {
  switch (libusb_code) {
    case LIBUSB_ERROR_ACCESS:
      return UsbOpenErrorKind::PermissionDenied;
    case LIBUSB_ERROR_BUSY:
      return UsbOpenErrorKind::DeviceBusy;
    // libusb cannot drive the device: on Windows, no WinUSB binding.
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return UsbOpenErrorKind::WinUsbNotBound;
    // Takes the codes without a case above, so LIBUSB_ERROR_IO and LIBUSB_ERROR_TIMEOUT both
    // become DeviceGone.
    default:
      return UsbOpenErrorKind::DeviceGone;
  }
}

}  // namespace tovix::pal
