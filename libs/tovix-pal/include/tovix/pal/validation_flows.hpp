#pragma once
// The USB validation flows that the desktop's validation commands and the validation tool share: the
// accessory activation with its wait for the phone to come back, and the HID keyboard test's requests.
// Each USB step is reported as a ValidationEvent; the callers decide where events go.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/pal/libusb_impl.hpp"
#include "tovix/pal/validation_event.hpp"

namespace tovix::pal {

// Identify the PC to the phone `found`, switch it into accessory mode and wait up to `reenum_ms` for it to
// come back as an accessory with the same serial. The result is the accessory's identity. Events: one
// per step sent, then the re-enumeration's outcome (or only "aoa.already_active" for an accessory).
std::expected<UsbDeviceId, libusb_impl::ActivationError> run_aoa_activation(const UsbDeviceId& found,
                                                                            const libusb_impl::AoaIdentity& identity,
                                                                            std::uint64_t reenum_ms, UsbEnv& env,
                                                                            const ValidationSink& emit);

struct HidTestStep {
  std::string_view name;
  ValidationStep step;
  ControlRequest request;
};

// register_hid, set_report_desc, neutral_report, unregister_hid for the keyboard (HID id 1).
std::vector<HidTestStep> hid_keyboard_test_steps();

// What follows a failed step once the keyboard was registered: the desktop unregisters it again, so no
// half-made device stays on the phone; the validation tool sends nothing more after a failed step.
enum class AfterFailedStep { unregister, stop };

// Runs the keyboard test's four requests on an opened phone, pausing 100 ms after the descriptor. The
// result is the largest step time in microseconds, or the failing step's USB error.
std::expected<std::uint64_t, UsbError> run_hid_keyboard_steps(
    UsbDevice& device, const std::string& platform_id, const Clock& clock, const ValidationSink& emit,
    AfterFailedStep after_failure = AfterFailedStep::unregister);

// ---- The desktop's validation commands, whose results the page reads.

// The answer of check_aoa_support: "supported", "not_supported" or "cannot_open", the phone's protocol
// version when it was asked, and the open error's code when it could not be opened.
struct AoaSupport {
  std::string status;
  std::optional<std::uint16_t> version;
  std::optional<std::string> reason;
  bool operator==(const AoaSupport&) const = default;
};

// Asks the phone for its accessory protocol version. A phone already in accessory mode (product id alone)
// is supported without being opened. Emits no events.
AoaSupport check_aoa_support(const UsbDeviceId& found, UsbEnv& env);

// The answer of test_hid_keyboard: {ok, totalSteps, maxStepMicros, code}.
struct HidKeyboardTestResult {
  bool ok = false;
  std::optional<std::uint32_t> total_steps;
  std::optional<std::uint64_t> max_step_micros;
  std::optional<std::string> code;  // "hid_" + the open error's code, "hid_io", or "hid_" + the USB error kind
  bool operator==(const HidKeyboardTestResult&) const = default;
};

// Opens the phone once as an access check, then again for the keyboard test's four steps.
HidKeyboardTestResult test_hid_keyboard(const UsbDeviceId& found, UsbEnv& env, const ValidationSink& emit);

}  // namespace tovix::pal
