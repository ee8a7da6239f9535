/*
 * Runs the tool's commands against a USB environment: list devices, switch a phone to accessory
 * mode, or test a HID keyboard on it. The two phone commands first turn the platform id into a
 * device identity and stop if that fails. Events go out through a sink while the steps run, and
 * the closing summary follows only on success. Errors are returned rather than printed here.
 */
#include "flows.hpp"

#include <fmt/format.h>

#include <ostream>

#include "cli.hpp"
#include "event_output.hpp"
#include "tovix/pal/validation_flows.hpp"

namespace tovix_cli {
namespace {

namespace pal = tovix::pal;

// Step times at or above this are over the latency budget.
constexpr std::uint64_t kLatencyBudgetMicros = 100'000;

// The sink keeps a reference to the stream, so the stream must outlive it; the flag is copied.
pal::ValidationSink printer(bool json, std::ostream& out) {
  return [json, &out](const pal::ValidationEvent& event) { emit_event_line(out, json, event); };
}

}  // namespace

tovix::Result<pal::UsbDeviceId> find_device_by_platform_id(const std::string& platform_id, pal::UsbEnv& env) {
  auto found = pal::libusb_impl::lookup_platform_id(platform_id, env);
  if (found) return std::move(*found);
  // The tool prints the USB error itself, without the desktop's "enumerate failed: ".
  if (const auto& failed = found.error().enumerate_error) return std::unexpected(pal::to_error(*failed));
  // No USB error is attached, so the lookup failed for want of a match.
  return tovix::fail("device_not_found", pal::libusb_impl::not_found_text(platform_id));
}

FlowResult run_enumerate(bool json, Output io, pal::UsbEnv& env) {
  auto devices = pal::libusb_impl::enumerate_devices(env);
  if (!devices) return std::unexpected(pal::to_error(devices.error()));
  write_device_report(io.out, json, *devices);
  return {};
}

FlowResult run_aoa_activate(bool json, const std::string& platform_id, std::uint64_t reenum_ms, Output io,
                            pal::UsbEnv& env) {
  auto found = find_device_by_platform_id(platform_id, env);
  if (!found) return std::unexpected(found.error());
  auto accessory = pal::run_aoa_activation(*found, pal::libusb_impl::tovix_identity(kVersion), reenum_ms, env,
                                           printer(json, io.out));
  if (!accessory) {
    return tovix::fail("aoa_activation_failed",
                       "AOA activation failed: " + pal::libusb_impl::display_text(accessory.error()));
  }
  // The product id and platform id come from the activation's result, not from the id the caller
  // gave.
  io.out << fmt::format("AOA activation OK: new id pid=0x{:04x} platform_id={}\n", accessory->pid,
                        accessory->platform_id)
         << std::flush;
  return {};
}

FlowResult run_hid_keyboard_test(bool json, const std::string& platform_id, Output io, pal::UsbEnv& env) {
  auto found = find_device_by_platform_id(platform_id, env);
  if (!found) return std::unexpected(found.error());
  // Declared outside the block so the result outlives the device; a failed open returns before it
  // is read.
  std::expected<std::uint64_t, pal::UsbError> max_micros;
  {
    auto device = pal::libusb_impl::open_by_platform_id(*found, env);
    if (!device) {
      return std::unexpected(pal::to_error(pal::UsbError{
          pal::UsbErrorKind::Io, "open before HID test failed: " + pal::display_text(device.error()), std::nullopt}));
    }
    // A failed step ends the test: nothing more is sent to the phone, an unregister neither.
    max_micros = pal::run_hid_keyboard_steps(*device, found->platform_id, env.clock, printer(json, io.out),
                                             pal::AfterFailedStep::stop);
  }  // closed before the summary or the failure
  if (!max_micros) return std::unexpected(pal::to_error(max_micros.error()));
  io.out << fmt::format("HID keyboard test OK: {} steps, max step latency = {} us\n", 4, *max_micros) << std::flush;
  // The limit itself counts: 100000 us warns, 99999 us does not. The test has still passed, so the
  // result stays a success.
  if (*max_micros >= kLatencyBudgetMicros) {
    io.err << fmt::format("WARNING: max step latency {}us exceeds R1-NFR-03 budget (< 100ms).\n", *max_micros)
           << std::flush;
  }
  return {};
}

}  // namespace tovix_cli
