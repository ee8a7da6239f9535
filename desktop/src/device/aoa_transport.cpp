/*
 * Drives a phone in accessory mode through vendor control requests. Opening registers each HID
 * kind in two steps, first its id and descriptor length, then the descriptor bytes, and reports
 * are afterwards sent under the same ids. The registered_ list ties the phases together: what
 * registration puts in it is what unregister_all takes back, after a failed registration as well
 * as on close. Both ways of sending translate failures through send_outcome, so callers see the
 * same error kinds from either.
 */
#include "device/aoa_transport.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"

namespace tovix_lib {
namespace {

using tovix::pal::ControlRequest;
using tovix::pal::HidDeviceKind;
using tovix::pal::vendor_out;

constexpr std::uint8_t kRegisterHid = 54;
constexpr std::uint8_t kUnregisterHid = 55;
constexpr std::uint8_t kSetHidReportDesc = 56;
constexpr std::uint8_t kSendHidEvent = 57;
// The phone needs a moment to bring up each new input device before the next one arrives.
constexpr std::chrono::milliseconds kRegistrationPause{100};
constexpr const char* kAoaTransportLogTarget = "tovix_lib::hid_transport";

}  // namespace

tovix::Result<std::unique_ptr<AoaHidTransport>> AoaHidTransport::open(const tovix::pal::UsbDeviceId& identity,
                                                                      std::span<const HidDeviceKind> kinds,
                                                                      tovix::pal::UsbEnv& env) {
  auto device = tovix::pal::libusb_impl::open_device(identity, env);
  if (!device) return tovix::fail("hid_open_failed_" + std::string(tovix::pal::code_text(device.error().kind)));
  std::unique_ptr<AoaHidTransport> transport(new AoaHidTransport(std::move(*device)));

  for (HidDeviceKind kind : kinds) {
    const std::uint16_t id = tovix::pal::hid_id(kind);
    const auto descriptor = tovix::pal::report_descriptor(kind);
    // The id goes in the request's value field and the descriptor length in its index field, with
    // no data: Touch sends value 3 and index 80.
    auto done = transport->device_.usb.control_transfer(
        vendor_out(kRegisterHid, id, tovix::pal::report_descriptor_length(kind)));
    // The descriptor is sent only once the id has been accepted. Since done is reused, the check
    // below catches a failure of either request.
    if (done) {
      done = transport->device_.usb.control_transfer(
          vendor_out(kSetHidReportDesc, id, 0, {descriptor.begin(), descriptor.end()}));
    }
    if (!done) {
      tovix::log::emit(kAoaTransportLogTarget, tovix::log::Level::warn,
                       "hid register failed: " + tovix::pal::display_text(done.error()),
                       {{"kind", std::string(tovix::pal::display_name(kind))}});
      // The phone may hold a half-made device under this id; take it away with the others.
      auto& registered = transport->registered_;
      if (std::find(registered.begin(), registered.end(), id) == registered.end()) registered.push_back(id);
      transport->unregister_all();
      return tovix::fail("hid_register_failed");
    }
    auto& registered = transport->registered_;
    // A kind repeated in the input must not enter its id twice, or unregister_all would send a
    // second request for it.
    if (std::find(registered.begin(), registered.end(), id) == registered.end()) registered.push_back(id);
    env.clock.sleep_for(kRegistrationPause);
  }
  return transport;
}

namespace {

// A missing device becomes DeviceLost and every other USB error SendFailed, so a caller can tell a
// gone phone from a single refused report. The message starts with the HID id, as in "accessory 3:
// ...".
std::expected<void, HidSendError> send_outcome(std::uint16_t hid_id,
                                               const std::expected<void, tovix::pal::UsbError>& sent) {
  if (sent) return {};
  const auto kind = sent.error().kind == tovix::pal::UsbErrorKind::NoDevice ? HidSendError::Kind::DeviceLost
                                                                            : HidSendError::Kind::SendFailed;
  return std::unexpected(
      HidSendError{kind, "accessory " + std::to_string(hid_id) + ": " + tovix::pal::display_text(sent.error())});
}

}  // namespace

std::expected<void, HidSendError> AoaHidTransport::send_report(std::uint16_t hid_id,
                                                               std::span<const std::uint8_t> report) {
  auto sent = device_.usb.control_transfer(vendor_out(kSendHidEvent, hid_id, 0, {report.begin(), report.end()}));
  if (sent) return {};
  return send_outcome(hid_id, std::unexpected(std::move(sent.error())));
}

void AoaHidTransport::start_report(std::uint16_t hid_id, std::span<const std::uint8_t> report, SendDone done) {
  // The callback holds its own copies of the id and of done, because it may run after this call
  // has returned.
  auto started = device_.usb.submit_control_out(
      vendor_out(kSendHidEvent, hid_id, 0, {report.begin(), report.end()}),
      [hid_id, done](std::expected<void, tovix::pal::UsbError> sent) { done(send_outcome(hid_id, sent)); });
  // A transfer that could not be started is reported through done on the calling thread, before
  // this method returns.
  if (!started) done(send_outcome(hid_id, std::unexpected(std::move(started.error()))));
}

// A failed request is logged and the loop goes on to the next id. The list is emptied regardless,
// so a second call sends nothing.
void AoaHidTransport::unregister_all() {
  for (std::uint16_t id : registered_) {
    auto done = device_.usb.control_transfer(vendor_out(kUnregisterHid, id, 0));
    if (!done) {
      tovix::log::emit(kAoaTransportLogTarget, tovix::log::Level::warn,
                       "unregister_hid failed: " + tovix::pal::display_text(done.error()), {{"accessory_id", id}});
    }
  }
  registered_.clear();
}

void AoaHidTransport::close() && { unregister_all(); }

}  // namespace tovix_lib
