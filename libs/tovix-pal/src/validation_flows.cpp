/*
 * Runs the checks on a USB phone: switching it to accessory mode, asking for its protocol version,
 * and trying out a virtual keyboard. Requests are sent one at a time and timed on the clock passed
 * in, and the activation and keyboard runs report their steps to the caller's sink as they happen.
 * In those runs the first failed transfer ends the sequence and is returned as the error.
 * Activation closes the phone before it polls the bus for the accessory that replaces it.
 */
#include "tovix/pal/validation_flows.hpp"

#include <algorithm>
#include <optional>

#include "tovix/base/log.hpp"
#include "tovix/pal/hid_descriptors.hpp"

namespace tovix::pal {
namespace {

using libusb_impl::ActivationError;

constexpr std::chrono::milliseconds kPollPause{100};
constexpr std::chrono::milliseconds kDescriptorPause{100};
constexpr std::uint8_t kRegisterHid = 54;
constexpr std::uint8_t kUnregisterHid = 55;
constexpr std::uint8_t kSetHidReportDesc = 56;
constexpr std::uint8_t kSendHidEvent = 57;
// Every HID request carries this id in its value field. It ties the descriptor, the report and the
// unregister call to the same registered keyboard.
constexpr std::uint16_t kKeyboardId = 1;

ValidationEvent step_event(ValidationSeverity severity, ValidationStep step, std::string message,
                           const std::string& platform_id, std::optional<UsbTransferInfo> usb, std::string code) {
  ValidationEvent event = with_device(new_validation_event(step, std::move(message)), platform_id);
  // Replaces the Error that new_validation_event sets, so successful steps can be reported as
  // Info.
  event.severity = severity;
  event.usb = usb;
  event.code = std::move(code);
  return event;
}

ValidationStep activation_step_kind(std::string_view name) {
  if (name == "get_protocol") return ValidationStep::AoaGetProtocol;
  if (name == "start_accessory") return ValidationStep::AoaStartAccessory;
  // Any other name counts as a string step, for example send_manufacturer or send_uri. A new kind
  // of activation step needs its own line above, or its events are filed under AoaSendString.
  return ValidationStep::AoaSendString;
}

// Two missing serials are equal, but a missing one never matches a present one. A phone without a
// serial is therefore found again only as an accessory without a serial.
bool same_serial(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// Returns the first device in list order that has the vendor id, an accessory product id and the
// same serial. The platform id is not compared, because it can change when the phone comes back on
// the bus.
std::optional<UsbDeviceId> find_accessory(const std::optional<std::string>& serial, UsbEnv& env) {
  auto devices = libusb_impl::enumerate_devices(env);
  if (!devices) return std::nullopt;  // a failed poll is just "not back yet"
  for (const UsbDeviceInfo& device : *devices) {
    if (device.vid == kGoogleVendorId && is_accessory_product_id(device.pid) && same_serial(device.serial, serial)) {
      return device.id;
    }
  }
  return std::nullopt;
}

// The timed transfer of one step.
struct Timed {
  std::expected<std::vector<std::uint8_t>, UsbError> result;
  std::uint64_t micros;
};

// Reads the clock right before and after the transfer. The time is filled in for failed transfers
// too, so their events can carry it.
Timed timed_transfer(UsbDevice& device, const ControlRequest& request, const Clock& clock) {
  const auto start = clock.now();
  auto result = device.control_transfer(request);
  return Timed{std::move(result), elapsed_micros(start, clock.now())};
}

}  // namespace

std::expected<UsbDeviceId, ActivationError> run_aoa_activation(const UsbDeviceId& found,
                                                               const libusb_impl::AoaIdentity& identity,
                                                               std::uint64_t reenum_ms, UsbEnv& env,
                                                               const ValidationSink& emit) {
  const std::string& platform_id = found.platform_id;
  // Only the product id is checked here, not the vendor. The caller gets an error although the
  // event is Info, since nothing was activated.
  if (is_accessory_product_id(found.pid)) {
    emit(step_event(ValidationSeverity::Info, ValidationStep::AoaReenumerate, "device already in AOA mode", platform_id,
                    std::nullopt, "aoa.already_active"));
    return std::unexpected(ActivationError::already_accessory(platform_id, found.pid));
  }
  {
    // This block limits the life of the handle: it is gone before polling starts. If the open
    // fails, no event is emitted and the error alone tells of it.
    auto device = libusb_impl::open_by_platform_id(found, env);
    if (!device) return std::unexpected(ActivationError::open_failed(std::move(device.error())));
    for (const libusb_impl::AoaStep& step : libusb_impl::aoa_activation_steps(identity)) {
      const ValidationStep kind = activation_step_kind(step.name);
      Timed t = timed_transfer(*device, step.request, env.clock);
      if (!t.result) {
        const UsbError& error = t.result.error();
        emit(step_event(ValidationSeverity::Error, kind, step.name + ": " + display_text(error), platform_id,
                        transfer_info(step.request, t.micros, error.native_code), "aoa." + step.name + ".failed"));
        return std::unexpected(ActivationError::usb_failed(step.name, error));
      }
      std::string message = step.name + ": ok";
      // An answer shorter than two bytes is not decoded. The step then counts as ok with the plain
      // message, and the sequence goes on.
      if (kind == ValidationStep::AoaGetProtocol && t.result->size() >= 2) {
        // The low byte comes first: the bytes 2, 0 give 2 | (0 << 8) = 2.
        const unsigned version = (*t.result)[0] | ((*t.result)[1] << 8);
        if (version == 0) {
          ValidationEvent event = with_not_supported_code(
              with_device(new_validation_event(ValidationStep::AoaGetProtocol,
                                               step.name + ": device returned AOA protocol 0 (not supported)"),
                          platform_id));
          // Native code 0 goes with a transfer that itself succeeded; the ok events leave the code
          // empty instead.
          event.usb = transfer_info(step.request, t.micros, 0);
          emit(std::move(event));
          return std::unexpected(ActivationError::not_supported(platform_id));
        }
        message = step.name + ": AOA protocol v" + std::to_string(version);
      }
      emit(step_event(ValidationSeverity::Info, kind, std::move(message), platform_id,
                      transfer_info(step.request, t.micros, std::nullopt), "aoa." + step.name + ".ok"));
    }
  }  // the phone is closed before it drops off the bus

  // The wait starts after the last transfer, so slow steps do not use it up. Saturating keeps a
  // huge reenum_ms from wrapping round to a deadline in the past.
  const auto deadline = saturating_deadline(env.clock.now(), reenum_ms);
  // The deadline is tested before each poll, so a wait of 0 ms never lists the devices.
  while (env.clock.now() < deadline) {
    if (auto accessory = find_accessory(found.serial, env)) {
      emit(step_event(ValidationSeverity::Info, ValidationStep::AoaReenumerate,
                      "re-enumerated as " + hex_id(accessory->vid) + ":" + hex_id(accessory->pid),
                      accessory->platform_id, std::nullopt, "aoa.reenumerated"));
      // The id of the accessory replaces the one passed in; callers must use it from here on, as
      // the old platform id may be gone.
      return *accessory;
    }
    env.clock.sleep_for(kPollPause);
  }
  emit(step_event(ValidationSeverity::Error, ValidationStep::AoaReenumerate,
                  "device did not re-enumerate into AOA within " + std::to_string(reenum_ms) + " ms", platform_id,
                  std::nullopt, "aoa.reenum_timeout"));
  return std::unexpected(ActivationError::reenum_timeout(reenum_ms));
}

// The order matters: registering announces the descriptor's length in the index field, the next
// request sends its bytes, and a report can only follow both. The report is eight zero bytes.
std::vector<HidTestStep> hid_keyboard_test_steps() {
  const auto descriptor = hid_keyboard_report_descriptor();
  return {
      {"register_hid", ValidationStep::HidRegister,
       vendor_out(kRegisterHid, kKeyboardId, static_cast<std::uint16_t>(descriptor.size()))},
      {"set_report_desc", ValidationStep::HidSetReportDesc,
       vendor_out(kSetHidReportDesc, kKeyboardId, 0, {descriptor.begin(), descriptor.end()})},
      {"neutral_report", ValidationStep::HidSendInput,
       vendor_out(kSendHidEvent, kKeyboardId, 0, std::vector<std::uint8_t>(8, 0))},
      {"unregister_hid", ValidationStep::HidUnregister, vendor_out(kUnregisterHid, kKeyboardId, 0)},
  };
}

std::expected<std::uint64_t, UsbError> run_hid_keyboard_steps(UsbDevice& device, const std::string& platform_id,
                                                              const Clock& clock, const ValidationSink& emit,
                                                              AfterFailedStep after_failure) {
  // Holds the longest single transfer, not the sum: steps of 250, 400 and 300 microseconds give
  // 400.
  std::uint64_t max_micros = 0;
  bool registered = false;
  for (const HidTestStep& step : hid_keyboard_test_steps()) {
    Timed t = timed_transfer(device, step.request, clock);
    const std::string name(step.name);
    if (!t.result) {
      const UsbError& error = t.result.error();
      emit(step_event(ValidationSeverity::Error, step.step, name + ": " + display_text(error), platform_id,
                      transfer_info(step.request, t.micros, error.native_code), "hid." + name + ".failed"));
      // Undo only what was done: without a successful register_hid there is nothing to remove, and
      // a failed unregister_hid is not tried again.
      if (after_failure == AfterFailedStep::unregister && registered && step.step != ValidationStep::HidUnregister) {
        // The undo emits no event, and its own failure is only logged, so the caller still gets
        // the error of the step that failed first.
        if (auto undo = device.control_transfer(vendor_out(kUnregisterHid, kKeyboardId, 0)); !undo) {
          tovix::log::emit("tovix_pal", tovix::log::Level::warn, "unregister_hid failed: " + display_text(undo.error()),
                           {{"accessory_id", kKeyboardId}});
        }
      }
      return std::unexpected(error);
    }
    max_micros = std::max(max_micros, t.micros);
    registered = registered || step.step == ValidationStep::HidRegister;
    emit(step_event(ValidationSeverity::Info, step.step, name + ": ok", platform_id,
                    transfer_info(step.request, t.micros, std::nullopt), "hid." + name + ".ok"));
    // The pause comes after the step was timed and reported, so it counts neither in the event nor
    // in max_micros.
    if (step.step == ValidationStep::HidSetReportDesc) clock.sleep_for(kDescriptorPause);
  }
  return max_micros;
}

AoaSupport check_aoa_support(const UsbDeviceId& found, UsbEnv& env) {
  // A device already in accessory mode is reported as version 2 without being opened or asked.
  if (is_accessory_product_id(found.pid)) return AoaSupport{"supported", 2, std::nullopt};
  auto device = libusb_impl::open_by_platform_id(found, env);
  if (!device) return AoaSupport{"cannot_open", std::nullopt, std::string(code_text(device.error().kind))};
  const auto answer = device->control_transfer(vendor_in(libusb_impl::kAccessoryGetProtocol, 0, 0, 2));
  // A failed transfer and a short answer both end up as version 0, the same as a phone that
  // answers 0.
  const std::uint16_t version = answer && answer->size() >= 2
                                    ? static_cast<std::uint16_t>((*answer)[0] | ((*answer)[1] << 8))
                                    : 0;
  // Version 1 is reported as not_supported here, although run_aoa_activation goes on with it. The
  // version number is kept in the result either way.
  return AoaSupport{version >= 2 ? "supported" : "not_supported", version, std::nullopt};
}

HidKeyboardTestResult test_hid_keyboard(const UsbDeviceId& found, UsbEnv& env, const ValidationSink& emit) {
  auto fail = [](std::string code) {
    return HidKeyboardTestResult{false, std::nullopt, std::nullopt, std::move(code)};
  };
  // This first open only finds out why access fails, so the code can name the reason. Its handle
  // lives no longer than the if statement and is closed before the device is opened again.
  if (auto check = libusb_impl::open_by_platform_id(found, env); !check) {
    return fail("hid_" + std::string(code_text(check.error().kind)));
  }
  auto device = libusb_impl::open_by_platform_id(found, env);
  if (!device) return fail("hid_io");
  auto max_micros = run_hid_keyboard_steps(*device, found.platform_id, env.clock, emit);
  if (!max_micros) return fail("hid_" + std::string(json_name(max_micros.error().kind)));
  // The 4 is the number of entries in hid_keyboard_test_steps and must change with that list.
  return HidKeyboardTestResult{true, 4, *max_micros, std::nullopt};
}

}  // namespace tovix::pal
