// The shared validation flows on a scripted phone and fake time: every event, every request, every pause.
#include <gtest/gtest.h>

#include "tovix/base/uuid.hpp"
#include "tovix/pal/hid_descriptors.hpp"
#include "tovix/pal/fake/fake_usb.hpp"
#include "tovix/pal/usb_json.hpp"
#include "tovix/pal/validation_flows.hpp"

namespace tovix::pal {
namespace {

using libusb_impl::ActivationError;
using fake::ControlAnswer;
using fake::FakeUsb;
using fake::FakeUsbDevice;
using fake::SetupPacket;

// The phone's address before the switch. After it the scripted phone returns as addr-015, so the
// tests can tell the two apart.
constexpr const char* kPhoneId = "bus-001/addr-014/port-3.2";

// The scripted phone with the events of one activation.
struct Activation {
  // Puts a scripted phone on the given fake bus. The bus is held by reference and must outlive
  // this object.
  explicit Activation(FakeUsb& usb, std::uint16_t protocol = 2, std::optional<std::u16string_view> serial = u"SER1")
      : usb(usb), phone(usb, protocol, serial) {}

  std::expected<UsbDeviceId, ActivationError> activate(std::uint64_t reenum_ms) {
    // The sink appends to events, which is not cleared between calls.
    return run_aoa_activation(phone.identity(), libusb_impl::tovix_identity("0.10.1101"), reenum_ms, usb.env,
                              [this](ValidationEvent e) { events.push_back(std::move(e)); });
  }

  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.code.value_or("-"));
    // An event without a code shows up as a dash, so it still takes its place in the list.
    return out;
  }

  FakeUsb& usb;
  fake::ScriptedPhone phone;
  std::vector<ValidationEvent> events;
};

TEST(Activation, SwitchesThePhoneAndFindsItBySerial) {
  FakeUsb usb;
  Activation phone(usb);
  // An accessory of someone else's serial comes back first in the list; it is not ours.
  phone.phone.comeback.insert(phone.phone.comeback.begin(), fake::fake_phone(16, 0x2D00, u"OTHER"));
  auto result = phone.activate(3000);
  ASSERT_TRUE(result) << display_text(result.error());
  EXPECT_EQ(*result, (UsbDeviceId{0x18D1, 0x2D01, "bus-001/addr-015/port-3.2", "SER1"}));

  // Eight transfers give eight events, and finding the accessory gives the ninth.
  EXPECT_EQ(phone.codes(),
            (std::vector<std::string>{"aoa.get_protocol.ok", "aoa.send_manufacturer.ok", "aoa.send_model.ok",
                                      "aoa.send_description.ok", "aoa.send_version.ok", "aoa.send_uri.ok",
                                      "aoa.send_serial.ok", "aoa.start_accessory.ok", "aoa.reenumerated"}));
  const auto& e = phone.events;
  EXPECT_EQ(e[0].message, "get_protocol: AOA protocol v2");
  EXPECT_EQ(e[0].step, ValidationStep::AoaGetProtocol);
  EXPECT_EQ(e[1].step, ValidationStep::AoaSendString);
  EXPECT_EQ(e[1].message, "send_manufacturer: ok");
  // Request 52 with string index 0 and six payload bytes. The elapsed time is 0 because the fake
  // clock stands still during a transfer unless transfer_time is set.
  EXPECT_EQ(e[1].usb, (UsbTransferInfo{52, 0, 0, 6, std::nullopt, 0}));
  EXPECT_EQ(e[7].step, ValidationStep::AoaStartAccessory);
  EXPECT_EQ(e[8].message, "re-enumerated as 0x18d1:0x2d01");
  // The last event carries the new address, while the loop below expects the old one on the eight
  // before it.
  EXPECT_EQ(e[8].device_platform_id, "bus-001/addr-015/port-3.2");
  EXPECT_EQ(e[8].usb, std::nullopt);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(e[i].severity, ValidationSeverity::Info);
    EXPECT_EQ(e[i].device_platform_id, kPhoneId);
    EXPECT_EQ(Uuid::parse(e[i].event_id)->version(), 4);
  }
  // Exactly the identification requests, in order, to the phone at its old address.
  const auto sent = usb.backend.vendor_requests();
  ASSERT_EQ(sent.size(), 8u);
  // 0xC0 marks a vendor request that reads from the device, here two bytes; 0x40 marks one that
  // writes to it.
  EXPECT_EQ(sent[0], (SetupPacket{0xC0, 51, 0, 0, 2}));
  EXPECT_EQ(sent[7], (SetupPacket{0x40, 53, 0, 0, 0}));
  // Strings are sent with a closing zero byte: the nine characters of the version make ten bytes.
  EXPECT_EQ(sent[4].data, (std::vector<std::uint8_t>{'0', '.', '1', '0', '.', '1', '1', '0', '1', 0}));
  EXPECT_EQ(sent[5].data.back(), 0);
  // Two polls saw nothing, each followed by the 100 ms pause.
  EXPECT_EQ(usb.clock.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100), std::chrono::milliseconds(100)}));
}

TEST(Activation, TimesStepsOnTheClock) {
  FakeUsb usb;
  Activation phone(usb);
  // Each transfer now moves the fake clock on by 1530 microseconds, which has to show up unchanged
  // in the event.
  usb.backend.devices[0].transfer_time = std::chrono::microseconds(1530);
  ASSERT_TRUE(phone.activate(3000));
  EXPECT_EQ(phone.events[0].usb->elapsed_micros, 1530u);
}

TEST(Activation, ProtocolVersions) {
  {
    FakeUsb usb;
    // Version 1 is enough for activation; only version 0 stops it.
    Activation v1(usb, 1);
    ASSERT_TRUE(v1.activate(1000));
    EXPECT_EQ(v1.events[0].message, "get_protocol: AOA protocol v1");
  }
  FakeUsb usb;
  Activation v0(usb, 0);
  auto result = v0.activate(1000);
  ASSERT_FALSE(result);
  EXPECT_EQ(display_text(result.error()), "device bus-001/addr-014/port-3.2 does not advertise AOA protocol");
  // The single event and the single request show that no string was sent after the version 0
  // answer.
  ASSERT_EQ(v0.events.size(), 1u);
  EXPECT_EQ(v0.events[0].code, "aoa.not_supported");
  EXPECT_EQ(v0.events[0].severity, ValidationSeverity::Error);
  EXPECT_EQ(v0.events[0].message, "get_protocol: device returned AOA protocol 0 (not supported)");
  EXPECT_EQ(v0.events[0].usb->native_code, 0);
  EXPECT_EQ(usb.backend.vendor_requests().size(), 1u);
}

TEST(Activation, ShortProtocolAnswerCountsAsOk) {
  FakeUsb usb;
  Activation phone(usb);
  // Request 51 is answered with one byte instead of two, so there is no version to decode. Other
  // requests succeed with an empty answer.
  usb.backend.devices[0].on_control = [](const SetupPacket& p) {
    return p.request == 51 ? ControlAnswer{0, {2}, {}} : ControlAnswer{};
  };
  (void)phone.activate(0);  // only its first steps are looked at
  EXPECT_EQ(phone.events[0].message, "get_protocol: ok");
  EXPECT_EQ(phone.events[1].code, "aoa.send_manufacturer.ok");
}

TEST(Activation, FailedStepStopsTheSequence) {
  FakeUsb usb;
  Activation phone(usb);
  // The key is the request number times 0x10000 plus the index: 52 * 65536 + 1 = 3407873 hits the
  // string with index 1 and no other.
  phone.phone.fail[52 * 0x10000 + 1] = -9;  // send_model stalls
  auto result = phone.activate(3000);
  ASSERT_FALSE(result);
  EXPECT_EQ(display_text(result.error()),
            "usb error during activation step `send_model`: usb error [Pipe]: Pipe (native_code=Some(-9))");
  // get_protocol and send_manufacturer succeed and send_model fails. The request count below
  // confirms that nothing was sent after it.
  ASSERT_EQ(phone.events.size(), 3u);
  const ValidationEvent& failed = phone.events[2];
  EXPECT_EQ(failed.code, "aoa.send_model.failed");
  EXPECT_EQ(failed.message, "send_model: usb error [Pipe]: Pipe (native_code=Some(-9))");
  EXPECT_EQ(failed.usb, (UsbTransferInfo{52, 0, 1, 8, -9, 0}));
  EXPECT_EQ(usb.backend.vendor_requests().size(), 3u);
}

TEST(Activation, ZeroWaitTimesOutWithoutPolling) {
  FakeUsb usb;
  Activation phone(usb);
  // With 0 ms the deadline equals the current time, so the polling loop is never entered.
  auto result = phone.activate(0);
  ASSERT_FALSE(result);
  EXPECT_EQ(display_text(result.error()), "device did not re-enumerate as AOA within 0 ms");
  EXPECT_EQ(phone.events.back().message, "device did not re-enumerate into AOA within 0 ms");
  EXPECT_EQ(phone.events.back().code, "aoa.reenum_timeout");
  EXPECT_EQ(phone.events.back().device_platform_id, kPhoneId);
  EXPECT_EQ(usb.backend.lists, 1);  // the open only
}

TEST(Activation, HugeWaitSaturatesInsteadOfOverflowing) {
  FakeUsb usb;
  Activation phone(usb);
  // The phone stays away for five polls, each followed by a pause. A deadline that wrapped round
  // would lie in the past and end the wait with no poll at all.
  phone.phone.away = 5;
  auto result = phone.activate(std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(result);
  EXPECT_EQ(usb.clock.sleeps().size(), 5u);
}

TEST(Activation, SerialMustMatchExactly) {
  FakeUsb usb;
  Activation no_serial(usb, 2, std::nullopt);
  // The phone has no serial. The accessory with SER1 comes first in the list and must be passed
  // over for the one that has none either.
  no_serial.phone.comeback = {fake::fake_phone(15, 0x2D01, u"SER1"), fake::fake_phone(16, 0x2D01, std::nullopt)};
  auto result = no_serial.activate(1000);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->platform_id, "bus-001/addr-016/port-3.2");

  FakeUsb usb2;
  Activation changed(usb2);
  changed.phone.comeback = {fake::fake_phone(15, 0x2D01, u"SER2")};
  auto timed_out = changed.activate(1000);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ActivationError::Kind::ReenumTimeout);
  // Polls run at 0, 100, up to 900 ms. After the tenth pause the clock stands at 1000 ms, which is
  // no longer before the deadline.
  EXPECT_EQ(usb2.clock.sleeps().size(), 10u);  // polled until the deadline
}

TEST(Activation, AlreadyAnAccessoryIsNotOpened) {
  FakeUsb usb;
  std::vector<ValidationEvent> events;
  // The vendor id is not the one find_accessory asks for, yet the product id alone is enough to
  // stop. The bus is empty, and the list count of 0 below shows it was not even looked at.
  auto result = run_aoa_activation({0x1234, 0x2D01, "bus-002/addr-003", std::nullopt},
                                   libusb_impl::tovix_identity("0.10.2104"), 3000, usb.env,
                                   [&](ValidationEvent e) { events.push_back(std::move(e)); });
  ASSERT_FALSE(result);
  EXPECT_EQ(display_text(result.error()), "device bus-002/addr-003 is already in AOA mode (pid=0x2d01)");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].severity, ValidationSeverity::Info);
  EXPECT_EQ(events[0].step, ValidationStep::AoaReenumerate);
  EXPECT_EQ(events[0].code, "aoa.already_active");
  EXPECT_EQ(events[0].message, "device already in AOA mode");
  EXPECT_EQ(usb.backend.lists, 0);
}

TEST(Activation, OpenFailureEmitsNothing) {
  FakeUsb usb;
  Activation phone(usb);
  // -3 is libusb's access error, which is expected to arrive as PermissionDenied.
  usb.backend.devices[0].open_error = -3;
  auto result = phone.activate(3000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ActivationError::Kind::Open);
  EXPECT_EQ(result.error().open->kind, UsbOpenErrorKind::PermissionDenied);
  EXPECT_TRUE(phone.events.empty());
}

// Runs the keyboard steps against a phone that is already an accessory. Tests choose which
// requests fail by filling the map before they call run, and then look at the collected events and
// at the requests the fake bus recorded.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUsbDevice d = fake::fake_phone(15, 0x2D01, u"SER1");
    d.transfer_time = std::chrono::microseconds(250);
    // The map is looked up at the time of each transfer, so entries added after SetUp still count.
    // Requests without an entry succeed with an empty answer.
    d.on_control = [this](const SetupPacket& p) {
      auto it = fail.find(p.request);
      return it == fail.end() ? ControlAnswer{} : ControlAnswer{it->second};
    };
    usb.backend.devices = {d};
  }
  std::expected<std::uint64_t, UsbError> run() {
    auto device = libusb_impl::open_by_platform_id({0x18D1, 0x2D01, "bus-001/addr-015/port-3.2", {}}, usb.env);
    return run_hid_keyboard_steps(*device, "bus-001/addr-015/port-3.2", usb.clock,
                                  [this](ValidationEvent e) { events.push_back(std::move(e)); });
  }
  FakeUsb usb;
  std::map<int, int> fail;  // request -> libusb code
  std::vector<ValidationEvent> events;
};

TEST_F(KeyboardTest, RegistersSendsAndUnregisters) {
  auto result = run();
  ASSERT_TRUE(result);
  // Four transfers of 250 microseconds each: the result is the longest one, not the 1000 of the
  // sum.
  EXPECT_EQ(*result, 250u);
  const auto sent = usb.backend.vendor_requests();
  ASSERT_EQ(sent.size(), 4u);
  // The 63 in the index field is the descriptor's length, and the request itself carries no data.
  // The next request brings those 63 bytes.
  EXPECT_EQ(sent[0], (SetupPacket{0x40, 54, 1, 63, 0}));
  const auto descriptor = hid_keyboard_report_descriptor();
  EXPECT_EQ(sent[1], (SetupPacket{0x40, 56, 1, 0, 63, {descriptor.begin(), descriptor.end()}}));
  EXPECT_EQ(sent[2], (SetupPacket{0x40, 57, 1, 0, 8, std::vector<std::uint8_t>(8, 0)}));
  EXPECT_EQ(sent[3], (SetupPacket{0x40, 55, 1, 0, 0}));
  // The pause follows the descriptor and belongs to no step.
  EXPECT_EQ(sent[2].at - sent[1].at, std::chrono::milliseconds(100) + std::chrono::microseconds(250));
  ASSERT_EQ(events.size(), 4u);
  const char* codes[] = {"hid.register_hid.ok", "hid.set_report_desc.ok", "hid.neutral_report.ok",
                         "hid.unregister_hid.ok"};
  const ValidationStep steps[] = {ValidationStep::HidRegister, ValidationStep::HidSetReportDesc,
                                  ValidationStep::HidSendInput, ValidationStep::HidUnregister};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].code, codes[i]);
    EXPECT_EQ(events[i].step, steps[i]);
  }
  EXPECT_EQ(events[1].message, "set_report_desc: ok");
  // The elapsed time stays at 250, so the pause after this step is left out of its event.
  EXPECT_EQ(events[1].usb, (UsbTransferInfo{56, 1, 0, 63, std::nullopt, 250}));
}

TEST_F(KeyboardTest, FailedRegistrationSendsNothingMore) {
  // -7 is libusb's time-out code. As the keyboard was never registered, no unregister request may
  // follow.
  fail[54] = -7;
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UsbErrorKind::Timeout);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "hid.register_hid.failed");
  EXPECT_EQ(events[0].usb->native_code, -7);
  EXPECT_EQ(usb.backend.vendor_requests().size(), 1u);
}

TEST_F(KeyboardTest, LaterFailureUnregistersTheKeyboard) {
  fail[57] = -9;
  auto result = run();
  ASSERT_FALSE(result);
  // Three events but four requests: the unregister call sent as an undo is seen on the bus only.
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].code, "hid.neutral_report.failed");
  const auto sent = usb.backend.vendor_requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], (SetupPacket{0x40, 55, 1, 0, 0}));
}

}  // namespace
}  // namespace tovix::pal

namespace tovix::pal {
namespace {

TEST(AoaSupportCheck, Answers) {
  {
    FakeUsb usb;  // an accessory id of any vendor is not even opened
    EXPECT_EQ(check_aoa_support({0x1234, 0x2D01, "p", std::nullopt}, usb.env), (AoaSupport{"supported", 2, {}}));
    EXPECT_EQ(usb.backend.lists, 0);
  }
  // Pairs the version the phone answers with the expected result. Version 1 is kept in the result
  // even though the status is not_supported.
  const std::pair<std::uint16_t, AoaSupport> versions[] = {
      {2, {"supported", 2, {}}}, {1, {"not_supported", 1, {}}}, {0, {"not_supported", 0, {}}}};
  for (const auto& [protocol, expected] : versions) {
    FakeUsb usb;
    fake::ScriptedPhone phone(usb, protocol);
    EXPECT_EQ(check_aoa_support(phone.identity(), usb.env), expected);
  }
  FakeUsb usb;
  fake::ScriptedPhone phone(usb);
  // -12 is libusb's not-supported code; as an open error it becomes the reason winusb_not_bound.
  usb.backend.devices[0].open_error = -12;
  EXPECT_EQ(check_aoa_support(phone.identity(), usb.env), (AoaSupport{"cannot_open", {}, "winusb_not_bound"}));
  usb.backend.devices[0].open_error = 0;
  // Makes request 51 with index 0 fail. The result equals that of a phone answering version 0, so
  // the two cannot be told apart. The open error has to be reset first, or the request would not
  // be reached.
  phone.fail[51 * 0x10000] = -7;
  EXPECT_EQ(check_aoa_support(phone.identity(), usb.env), (AoaSupport{"not_supported", 0, {}}));
}

TEST(HidKeyboardCommand, Results) {
  FakeUsb usb;
  usb.backend.devices = {fake::fake_phone(15, 0x2D01, u"S")};
  const UsbDeviceId id{0x18D1, 0x2D01, "bus-001/addr-015/port-3.2", "S"};
  auto ignore = [](const ValidationEvent&) {};
  // All four steps pass, and the longest takes 0 microseconds because this device has no
  // transfer_time.
  EXPECT_EQ(test_hid_keyboard(id, usb.env, ignore), (HidKeyboardTestResult{true, 4, 0, {}}));
  usb.backend.devices[0].on_control = [](const SetupPacket& p) {
    return p.request == 54 ? ControlAnswer{-7} : ControlAnswer{};
  };
  EXPECT_EQ(test_hid_keyboard(id, usb.env, ignore), (HidKeyboardTestResult{false, {}, {}, "hid_timeout"}));
  // The failing request 54 is still set up, but the open fails before it, so the code names the
  // open error.
  usb.backend.devices[0].open_error = -12;
  EXPECT_EQ(test_hid_keyboard(id, usb.env, ignore), (HidKeyboardTestResult{false, {}, {}, "hid_winusb_not_bound"}));
  // The access check passes, the second open does not.
  int opens = 0;
  usb.backend.devices[0].open_error = 0;
  // The hook runs before each listing of the bus, and each open lists it once. The counter lets
  // the first open pass and gives the second -6, which is reported as plain hid_io and not by its
  // own reason.
  usb.backend.before_list = [&](fake::FakeUsbBackend& bus) { bus.devices[0].open_error = opens++ == 0 ? 0 : -6; };
  EXPECT_EQ(test_hid_keyboard(id, usb.env, ignore), (HidKeyboardTestResult{false, {}, {}, "hid_io"}));
}

// A lookup error has two forms. With a USB error the text gives that error and leaves out the
// platform id; without one it says that no device has this id. The error code follows the same
// split.
TEST(DesktopTexts, LookupAndResults) {
  EXPECT_EQ(libusb_impl::lookup_error_text({usb_error_from_libusb(-11), "x"}),
            "enumerate failed: usb error [Other]: NoMem (native_code=Some(-11))");
  EXPECT_EQ(libusb_impl::lookup_error_text({std::nullopt, "bus-1"}), "no device with platform_id bus-1");
  EXPECT_EQ(
      libusb_impl::to_error({usb_error_from_libusb(-4), "x"}),
      (tovix::Error{"enumerate_failed", "enumerate failed: usb error [NoDevice]: NoDevice (native_code=Some(-4))"}));
  EXPECT_EQ(libusb_impl::to_error({std::nullopt, "bus-1"}),
            (tovix::Error{"device_not_found", "no device with platform_id bus-1"}));
  EXPECT_EQ(to_error(usb_error_from_libusb(-7)),
            (tovix::Error{"timeout", "usb error [Timeout]: Timeout (native_code=Some(-7))"}));
  EXPECT_EQ(json::to_text(AoaSupport{"cannot_open", {}, "device_busy"}),
            R"({"status":"cannot_open","version":null,"reason":"device_busy"})");
  // The keys of this result are in camel case, unlike the snake case of the validation events, so
  // readers of the JSON must not expect one style.
  EXPECT_EQ(json::to_text(HidKeyboardTestResult{true, 4, 812, {}}),
            R"({"ok":true,"totalSteps":4,"maxStepMicros":812,"code":null})");
}

}  // namespace
}  // namespace tovix::pal
