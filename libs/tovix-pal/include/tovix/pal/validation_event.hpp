#pragma once
// The step report of USB validation: one record per USB step, emitted to the user interface by the
// desktop and printed as a JSON line by the validation tool, so its JSON form is fixed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"
#include "tovix/pal/usb_device.hpp"

namespace tovix::pal {

enum class ValidationSeverity { Trace, Info, Warn, Error };

enum class ValidationStep {
  Enumerate,
  Open,
  AoaGetProtocol,
  AoaSendString,
  AoaStartAccessory,
  AoaReenumerate,
  HidRegister,
  HidSetReportDesc,
  HidSendInput,
  HidUnregister,
  DriverInspect,
  DriverBind,
  DriverRestore,
};

std::string_view display_name(ValidationSeverity severity);  // "Info"
std::string_view json_name(ValidationSeverity severity);     // "info"
std::string_view display_name(ValidationStep step);          // "AoaGetProtocol"
std::string_view json_name(ValidationStep step);             // "aoa_get_protocol"

// What one control transfer did.
struct UsbTransferInfo {
  std::optional<std::uint8_t> request;
  std::optional<std::uint16_t> value;
  std::optional<std::uint16_t> index;
  std::optional<std::uint16_t> length;  // data bytes the request carried
  std::optional<std::int64_t> native_code;
  std::uint64_t elapsed_micros = 0;

  bool operator==(const UsbTransferInfo&) const = default;
};

// The usb block of a step event: request, value, index and data length from the request.
UsbTransferInfo transfer_info(const ControlRequest& request, std::uint64_t elapsed_micros,
                              std::optional<std::int64_t> native_code);

struct ValidationEvent {
  std::string event_id;  // UUID v4, hyphenated lower case
  std::chrono::system_clock::time_point at;
  ValidationSeverity severity = ValidationSeverity::Error;
  ValidationStep step = ValidationStep::Enumerate;
  std::string message;
  std::optional<std::string> device_platform_id;
  std::optional<UsbTransferInfo> usb;
  std::optional<std::string> code;
};

// A fresh event id and the current time; severity Error, no platform id, usb block or code.
ValidationEvent new_validation_event(ValidationStep step, std::string message,
                                     const tovix::Clock& clock = tovix::system_clock());
ValidationEvent with_device(ValidationEvent event, std::string platform_id);
ValidationEvent with_not_supported_code(ValidationEvent event);  // code "aoa.not_supported"

// Compact JSON in the record's key order.
std::string write_validation_event(const ValidationEvent& event);

// Where the flows hand their events.
using ValidationSink = std::function<void(ValidationEvent)>;

}  // namespace tovix::pal
