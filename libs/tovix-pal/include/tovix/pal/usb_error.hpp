#pragma once
// The failure record of every USB operation of the accessory layer, mapped from libusb's error codes.
// Its display text is stable: the validation tool prints it and the desktop's error codes embed it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::pal {

enum class UsbErrorKind { Io, Pipe, Timeout, Stall, Overflow, NoDevice, NotSupported, InvalidParam, Other };

// "NoDevice": the name in display texts.
std::string_view display_name(UsbErrorKind kind);
// "no_device": the JSON value and the suffix of "hid_…" result codes.
std::string_view json_name(UsbErrorKind kind);

struct UsbError {
  UsbErrorKind kind = UsbErrorKind::Other;
  std::string message;
  std::optional<std::int64_t> native_code;

  bool operator==(const UsbError&) const = default;
};

// "usb error [NoDevice]: NoDevice (native_code=Some(-4))".
std::string display_text(const UsbError& error);

// The record as the common failure value: the kind's JSON name as code ("no_device"), the display text as message.
tovix::Error to_error(const UsbError& error);

// "Some(-4)" or "None": how optional native codes appear inside display texts.
std::string optional_code_text(const std::optional<std::int64_t>& code);

// libusb's short name of an error code ("NoMem" for -11, "Other" for anything unknown).
std::string_view libusb_error_short_name(int code);

// A negative libusb code as a UsbError; codes outside libusb's range keep -99 as native code.
UsbError usb_error_from_libusb(int code);

}  // namespace tovix::pal
