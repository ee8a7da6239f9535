#pragma once
// The USB devices attached to the PC: enumeration, classification, Android accessory checks and activation, and the serial ports that may lead to a bridge board.

#include <cstdint>
#include <string>
#include <string_view>

#include "device/libusb_backend.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_env.hpp"
#include "tovix/pal/validation_event.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix::shell {
class Shell;
}

namespace tovix_lib {

// The identity of the device listed under `platform_id`, or "enumerate_failed" ("enumerate failed: " and the USB
// error) or "device_not_found" ("no device with platform_id " and the id).
tovix::Result<tovix::pal::UsbDeviceId> find_device(std::string_view platform_id, tovix::pal::UsbEnv& env);

// Sends the event to every window as "tovix://diag". A failed emission is logged, never reported.
void emit_diag(tovix::shell::Shell& shell, const tovix::pal::ValidationEvent& event);

// The "args" of check_aoa_support and test_hid_keyboard.
struct HidArgs {
  std::string platform_id;

  static auto json_record() {
    return tovix::json::record("HidArgs", tovix::json::field("platformId", &HidArgs::platform_id));
  }
};

// The "args" of activate_aoa: how long to wait for the phone to come back in accessory mode.
struct ActivateArgs {
  static constexpr std::uint64_t kDefaultReenumMs = 3000;

  std::string platform_id;
  std::uint64_t reenum_ms = kDefaultReenumMs;

  static auto json_record() {
    return tovix::json::record("ActivateArgs", tovix::json::field("platformId", &ActivateArgs::platform_id),
                               tovix::json::field("reenumMs", &ActivateArgs::reenum_ms).or_default(kDefaultReenumMs));
  }
};

}  // namespace tovix_lib

namespace tovix_lib::device {

// Command handlers.
void enumerate_devices(tovix::shell::Invocation call);
void activate_aoa(tovix::shell::Invocation call);
void test_hid_keyboard(tovix::shell::Invocation call);
void check_aoa_support(tovix::shell::Invocation call);
void hid_serial_ports(tovix::shell::Invocation call);
void esp32_probe(tovix::shell::Invocation call);

}  // namespace tovix_lib::device
