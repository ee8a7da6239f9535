/*
 * Builds validation events and writes them as JSON text. A new event starts with a fresh id, the
 * wall-clock time and severity Error. The with_ helpers take an event by value and return it
 * changed, so calls can be nested. Two record descriptions tell the JSON writer which fields to
 * write, and two constant tables turn enum values into names.
 */
#include "tovix/pal/validation_event.hpp"

#include <array>

#include "tovix/base/json_write.hpp"
#include "tovix/base/time_text.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix::json {

template <>
struct RecordOf<pal::UsbTransferInfo> {
  static auto get() {
    using R = pal::UsbTransferInfo;
    return record("UsbTransferInfo", field("request", &R::request), field("value", &R::value),
                  field("index", &R::index), field("length", &R::length), field("native_code", &R::native_code),
                  field("elapsed_micros", &R::elapsed_micros));
  }
};

template <>
struct RecordOf<pal::ValidationEvent> {
  static auto get() {
    using R = pal::ValidationEvent;
    // The order of the fields here is the key order in the output. The time and the two enums need
    // their own writers; empty optionals come out as null.
    return record("ValidationEvent", field("event_id", &R::event_id),
                  field("at", &R::at).write_with([](Writer& w, const auto& at) { w.string(iso8601_extended(at)); }),
                  field("severity", &R::severity).write_with(write_json_name),
                  field("step", &R::step).write_with(write_json_name), field("message", &R::message),
                  field("device_platform_id", &R::device_platform_id), field("usb", &R::usb), field("code", &R::code));
  }
};

}  // namespace tovix::json

namespace tovix::pal {
namespace {

struct StepNames {
  std::string_view display;
  std::string_view json;
};

// Rows are picked by the numeric value of the enumerator, so they must stand in enumerator order.
// A new step needs its row at the same position, or later steps take their neighbour's names.
constexpr std::array<StepNames, 13> kSteps{{
    {"Enumerate", "enumerate"},
    {"Open", "open"},
    {"AoaGetProtocol", "aoa_get_protocol"},
    {"AoaSendString", "aoa_send_string"},
    {"AoaStartAccessory", "aoa_start_accessory"},
    {"AoaReenumerate", "aoa_reenumerate"},
    {"HidRegister", "hid_register"},
    {"HidSetReportDesc", "hid_set_report_desc"},
    {"HidSendInput", "hid_send_input"},
    {"HidUnregister", "hid_unregister"},
    {"DriverInspect", "driver_inspect"},
    {"DriverBind", "driver_bind"},
    {"DriverRestore", "driver_restore"},
}};

constexpr std::array<StepNames, 4> kSeverities{
    {{"Trace", "trace"}, {"Info", "info"}, {"Warn", "warn"}, {"Error", "error"}}};

// An id that cannot come from the random source still has to be unique enough to tell events apart;
// the nil UUID marks it as such rather than pretending to be random.
std::string fresh_event_id() {
  auto id = Uuid::random_v4();
  return id ? id->hyphenated() : Uuid{}.hyphenated();
}

}  // namespace

std::string_view display_name(ValidationSeverity severity) {
  return kSeverities[static_cast<std::size_t>(severity)].display;
}
std::string_view json_name(ValidationSeverity severity) { return kSeverities[static_cast<std::size_t>(severity)].json; }
std::string_view display_name(ValidationStep step) { return kSteps[static_cast<std::size_t>(step)].display; }
std::string_view json_name(ValidationStep step) { return kSteps[static_cast<std::size_t>(step)].json; }

UsbTransferInfo transfer_info(const ControlRequest& request, std::uint64_t elapsed_micros,
                              std::optional<std::int64_t> native_code) {
  // The length is the size of the request's payload, narrowed to 16 bits, so it holds for payloads
  // up to 65535 bytes.
  return UsbTransferInfo{request.request, request.value, request.index, static_cast<std::uint16_t>(request.data.size()),
                         native_code,     elapsed_micros};
}

ValidationEvent new_validation_event(ValidationStep step, std::string message, const tovix::Clock& clock) {
  ValidationEvent event;
  event.event_id = fresh_event_id();
  event.at = clock.wall_now();
  // Error is only the starting value: code that reports progress has to overwrite it, while
  // with_not_supported_code leaves it as it is.
  event.severity = ValidationSeverity::Error;
  event.step = step;
  event.message = std::move(message);
  return event;
}

ValidationEvent with_device(ValidationEvent event, std::string platform_id) {
  event.device_platform_id = std::move(platform_id);
  return event;
}

ValidationEvent with_not_supported_code(ValidationEvent event) {
  event.code = "aoa.not_supported";
  return event;
}

std::string write_validation_event(const ValidationEvent& event) { return json::to_text(event); }

}  // namespace tovix::pal
