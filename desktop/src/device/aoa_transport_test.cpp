// The accessory transport against a scripted phone: the exact requests and pauses of registration, the
// clean-up of a failed one, and how send failures are told apart.

#include <gtest/gtest.h>

#include "device/aoa_transport.hpp"
#include "command/command_error.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib {
namespace {

using tovix::pal::HidDeviceKind;
using tovix::pal::RawDeviceDescriptor;
using tovix::pal::fake::ControlAnswer;
using tovix::pal::fake::FakeUsb;
using tovix::pal::fake::FakeUsbDevice;
using tovix::pal::fake::SetupPacket;

// The path in this identity spells the same place as the device built in SetUp: addr-015 for
// address 15 and port-3.2 for ports {3, 2}.
const tovix::pal::UsbDeviceId kAccessory{0x18D1, 0x2D01, "bus-001/addr-015/port-3.2", "SER1"};

// The scripted phone looks in the fail map each time a request arrives, so a test can change the
// outcome between two calls on the same open transport.
class AccessoryTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUsbDevice d;
    d.address = 15;
    d.ports = {3, 2};
    d.descriptor = RawDeviceDescriptor{0x18D1, 0x2D01, 0x0404, 0, 0, 0};
    d.on_control = [this](const SetupPacket& p) {
      // For these requests the value field holds the HID id, so {56, 5} fails the pen's descriptor
      // while its registration and all of Touch's requests still succeed.
      auto it = fail.find({p.request, p.value});
      return it == fail.end() ? ControlAnswer{} : ControlAnswer{it->second};
    };
    usb.backend.devices = {d};
  }
  tovix::Result<std::unique_ptr<AoaHidTransport>> open(std::vector<HidDeviceKind> kinds) {
    return AoaHidTransport::open(kAccessory, kinds, usb.env);
  }
  std::vector<SetupPacket> sent() const { return usb.backend.vendor_requests(); }

  FakeUsb usb;
  std::map<std::pair<int, int>, int> fail;  // (request, HID id) -> libusb code
};

// Copies the descriptor into a vector so that it can be compared with the data recorded in a
// packet.
std::vector<std::uint8_t> descriptor_of(HidDeviceKind kind) {
  const auto d = tovix::pal::report_descriptor(kind);
  return {d.begin(), d.end()};
}

// Each kind gives a pair of requests. For Touch, 80 stands in the index field of request 54 and
// then as the data length of request 56; for Pen the same happens with 51.
TEST_F(AccessoryTransport, RegistersTouchThenPenWithPauses) {
  auto transport = open({HidDeviceKind::Touch, HidDeviceKind::Pen});
  ASSERT_TRUE(transport) << transport.error();
  EXPECT_EQ((*transport)->registered(), (std::vector<std::uint16_t>{3, 5}));
  const auto s = sent();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (SetupPacket{0x40, 54, 3, 80, 0}));
  EXPECT_EQ(s[1], (SetupPacket{0x40, 56, 3, 0, 80, descriptor_of(HidDeviceKind::Touch)}));
  EXPECT_EQ(s[2], (SetupPacket{0x40, 54, 5, 51, 0}));
  EXPECT_EQ(s[3], (SetupPacket{0x40, 56, 5, 0, 51, descriptor_of(HidDeviceKind::Pen)}));
  for (const auto& p : s) EXPECT_EQ(p.timeout_ms, 1000u);
  // Measured from Touch's descriptor to Pen's registration, which places the pause between the two
  // devices and not between the two requests of one device.
  EXPECT_EQ(s[2].at - s[1].at, std::chrono::milliseconds(100));
  // The pause follows the last registration too.
  EXPECT_EQ(usb.clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100), std::chrono::milliseconds(100)}));
}

// Pins the ids and lengths that the other tests expect inside packets. The ids are not
// consecutive, so they cannot be derived from a kind's place in the list.
TEST_F(AccessoryTransport, DescriptorsAndIds) {
  const std::pair<HidDeviceKind, std::pair<std::uint16_t, std::size_t>> table[] = {{HidDeviceKind::Keyboard, {1, 63}},
                                                                                   {HidDeviceKind::Mouse, {2, 67}},
                                                                                   {HidDeviceKind::Touch, {3, 80}},
                                                                                   {HidDeviceKind::Pen, {5, 51}}};
  for (const auto& [kind, expected] : table) {
    EXPECT_EQ(tovix::pal::hid_id(kind), expected.first);
    EXPECT_EQ(tovix::pal::report_descriptor(kind).size(), expected.second);
    EXPECT_EQ(tovix::pal::report_descriptor_length(kind), expected.second);
  }
  // First and last items of each descriptor: the application collection opens and closes.
  for (HidDeviceKind kind : tovix::pal::kHidDeviceKinds) {
    const auto d = tovix::pal::report_descriptor(kind);
    EXPECT_EQ(d[0], 0x05);
    EXPECT_EQ(d.back(), 0xC0);
  }
  EXPECT_EQ(tovix::pal::report_descriptor(HidDeviceKind::Touch)[40], 0x27);  // 32-bit logical maximum 32767
}

TEST_F(AccessoryTransport, FailedDescriptorUnregistersEverything) {
  // The failure hits the fourth request, when Touch is complete and Pen has its id but no
  // descriptor.
  fail[{56, 5}] = -9;
  auto transport = open({HidDeviceKind::Touch, HidDeviceKind::Pen});
  ASSERT_FALSE(transport);
  EXPECT_EQ(rejection_text(transport.error()), "hid_register_failed");
  const auto s = sent();
  // Four registration requests plus two unregister requests. Pen's id 5 is among the latter
  // although its registration was never completed.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[4], (SetupPacket{0x40, 55, 3, 0, 0}));
  EXPECT_EQ(s[5], (SetupPacket{0x40, 55, 5, 0, 0}));
}

TEST_F(AccessoryTransport, FailedFirstRegistrationUnregistersItsId) {
  // With the very first request refused, no descriptor is sent and Mouse is not tried. That leaves
  // the failed registration and one unregister request for id 1.
  fail[{54, 1}] = -7;
  auto transport = open({HidDeviceKind::Keyboard, HidDeviceKind::Mouse});
  ASSERT_FALSE(transport);
  const auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1], (SetupPacket{0x40, 55, 1, 0, 0}));
  // The pause comes after a completed registration, so a failure on the first kind returns without
  // sleeping.
  EXPECT_TRUE(usb.clock.sleeps().empty());
}

TEST_F(AccessoryTransport, OpenErrorsBecomeCodes) {
  const std::pair<int, const char*> table[] = {{-3, "hid_open_failed_permission_denied"},
                                               {-6, "hid_open_failed_device_busy"},
                                               {-12, "hid_open_failed_winusb_not_bound"},
                                               {-1, "hid_open_failed_device_gone"}};
  for (const auto& [code, text] : table) {
    // The fake is changed in place, so each row opens the same phone with a different libusb
    // error.
    usb.backend.devices[0].open_error = code;
    auto transport = open({HidDeviceKind::Keyboard});
    ASSERT_FALSE(transport);
    EXPECT_EQ(rejection_text(transport.error()), text);
  }
  // A phone that is no longer on the bus gives the same code as the -1 row above.
  usb.backend.devices.clear();
  EXPECT_EQ(rejection_text(open({HidDeviceKind::Keyboard}).error()), "hid_open_failed_device_gone");
  // Checked after all the failed opens: none of them got as far as sending a vendor request.
  EXPECT_TRUE(sent().empty());
}

TEST_F(AccessoryTransport, SendsReportsAsAccessoryEvents) {
  auto transport = open({HidDeviceKind::Pen});
  ASSERT_TRUE(transport);
  const std::uint8_t pen[] = {3, 0xFF, 0x7F, 0, 0};
  ASSERT_TRUE((*transport)->send_report(5, pen));
  // The two fives differ in meaning: the first is the pen's HID id in the value field, the second
  // the length of the report. The index stays 0.
  EXPECT_EQ(sent().back(), (SetupPacket{0x40, 57, 5, 0, 5, {3, 0xFF, 0x7F, 0, 0}}));
}

// Libusb's -4 means that the device is gone and maps to DeviceLost, while -9, a stalled pipe, maps
// to SendFailed. Neither changes the transport's own state, so once the script is cleared the next
// report goes through.
TEST_F(AccessoryTransport, LostDeviceIsToldApartFromOtherFailures) {
  auto transport = open({HidDeviceKind::Touch});
  ASSERT_TRUE(transport);
  const std::uint8_t touch[11] = {1, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};
  // Set after opening, so registration is not affected and just the sending of Touch events fails.
  fail[{57, 3}] = -4;
  auto lost = (*transport)->send_report(3, touch);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, HidSendError::Kind::DeviceLost);
  EXPECT_EQ(lost.error().message, "accessory 3: usb error [NoDevice]: NoDevice (native_code=Some(-4))");
  fail[{57, 3}] = -9;
  auto stalled = (*transport)->send_report(3, touch);
  EXPECT_EQ(stalled.error().kind, HidSendError::Kind::SendFailed);
  fail.clear();
  EXPECT_TRUE((*transport)->send_report(3, touch));  // still usable
}

TEST_F(AccessoryTransport, CloseUnregistersInOrderPastFailures) {
  auto transport = open({HidDeviceKind::Keyboard, HidDeviceKind::Mouse});
  ASSERT_TRUE(transport);
  // Even a "no device" answer for the keyboard must not stop the mouse from being unregistered.
  fail[{55, 1}] = -4;
  close_transport(std::move(*transport));
  // The requests are recorded in the fixture's fake, so they can still be read after the transport
  // has been given away.
  const auto s = sent();
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[4], (SetupPacket{0x40, 55, 1, 0, 0}));
  EXPECT_EQ(s[5], (SetupPacket{0x40, 55, 2, 0, 0}));
}

}  // namespace
}  // namespace tovix_lib
