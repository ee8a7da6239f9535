/*
 * Turns libusb's negative return codes into UsbError records and gives those records their display
 * and JSON texts. One table holds the name and kind of each known code, and known_code guards both
 * lookups into it. Codes without a kind of their own become Other, while the message keeps the
 * libusb name.
 */
#include "tovix/pal/usb_error.hpp"

#include <array>

namespace tovix::pal {
namespace {

struct LibusbCode {
  std::string_view name;
  UsbErrorKind kind;
};

// Indexed by -code - 1 for libusb's codes -1 to -12.
constexpr std::array<LibusbCode, 12> kLibusbCodes{{
    {"Io", UsbErrorKind::Io},
    {"InvalidParam", UsbErrorKind::InvalidParam},
    {"Access", UsbErrorKind::Other},
    {"NoDevice", UsbErrorKind::NoDevice},
    {"NotFound", UsbErrorKind::Other},
    {"Busy", UsbErrorKind::Other},
    {"Timeout", UsbErrorKind::Timeout},
    {"Overflow", UsbErrorKind::Overflow},
    {"Pipe", UsbErrorKind::Pipe},
    {"Interrupted", UsbErrorKind::Other},
    {"NoMem", UsbErrorKind::Other},
    {"NotSupported", UsbErrorKind::NotSupported},
}};

// The bounds must match the size of kLibusbCodes, because callers index it with -code - 1 after
// this check: -1 gives index 0, -12 gives 11.
bool known_code(int code) { return code <= -1 && code >= -12; }

}  // namespace

std::string_view display_name(UsbErrorKind kind) {
  switch (kind) {
    case UsbErrorKind::Io:
      return "Io";
    case UsbErrorKind::Pipe:
      return "Pipe";
    case UsbErrorKind::Timeout:
      return "Timeout";
    // The table above yields no Stall: libusb reports a stalled endpoint as Pipe.
    case UsbErrorKind::Stall:
      return "Stall";
    case UsbErrorKind::Overflow:
      return "Overflow";
    case UsbErrorKind::NoDevice:
      return "NoDevice";
    case UsbErrorKind::NotSupported:
      return "NotSupported";
    case UsbErrorKind::InvalidParam:
      return "InvalidParam";
    case UsbErrorKind::Other:
      return "Other";
  }
  return "Other";
}

std::string_view json_name(UsbErrorKind kind) {
  switch (kind) {
    case UsbErrorKind::Io:
      return "io";
    case UsbErrorKind::Pipe:
      return "pipe";
    case UsbErrorKind::Timeout:
      return "timeout";
    case UsbErrorKind::Stall:
      return "stall";
    case UsbErrorKind::Overflow:
      return "overflow";
    case UsbErrorKind::NoDevice:
      return "no_device";
    case UsbErrorKind::NotSupported:
      return "not_supported";
    case UsbErrorKind::InvalidParam:
      return "invalid_param";
    case UsbErrorKind::Other:
      return "other";
  }
  return "other";
}

std::string optional_code_text(const std::optional<std::int64_t>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string display_text(const UsbError& error) {
  std::string text = "usb error [";
  text += display_name(error.kind);
  text += "]: ";
  text += error.message;
  text += " (native_code=" + optional_code_text(error.native_code) + ")";
  return text;
}

tovix::Error to_error(const UsbError& error) {
  return tovix::Error{std::string(json_name(error.kind)), display_text(error)};
}

std::string_view libusb_error_short_name(int code) {
  return known_code(code) ? kLibusbCodes[static_cast<std::size_t>(-code - 1)].name : "Other";
}

UsbError usb_error_from_libusb(int code) {
  // Zero, positive and unlisted codes all end here, and the code passed in is not kept: -13 gives
  // native code -99.
  if (!known_code(code)) return UsbError{UsbErrorKind::Other, "Other", -99};
  // For -3 this is index 2: kind Other, message Access, native code -3, so the cause stays
  // readable though the kind is general.
  const LibusbCode& known = kLibusbCodes[static_cast<std::size_t>(-code - 1)];
  return UsbError{known.kind, std::string(known.name), code};
}

}  // namespace tovix::pal
