// Enumeration, open and transfers over a scripted bus: the libusb failures an emulated phone cannot give.
#include <gtest/gtest.h>

#include "tovix/pal/libusb_impl.hpp"
#include "tovix/pal/fake/fake_usb.hpp"
#include "tovix/platform/fake/fake_device_nodes.hpp"

namespace tovix::pal {
namespace {

using fake::ControlAnswer;
using fake::FakeUsb;
using fake::FakeUsbDevice;
using fake::SetupPacket;

// A well-behaved phone that tests then damage in one respect. Without a serial its descriptor
// index becomes 0, so enumeration does not even ask for that string. The ports {3, 2} end up as
// "port-3.2" in the platform id, and interface 1 appears twice to cover alternate settings.
FakeUsbDevice phone(std::uint8_t address = 14, std::optional<std::u16string_view> serial = u"SER1") {
  FakeUsbDevice d;
  d.address = address;
  d.ports = {3, 2};
  d.descriptor = RawDeviceDescriptor{0x18D1, 0x4EE7, 0x0404, 1, 2, static_cast<std::uint8_t>(serial ? 3 : 0)};
  d.interfaces = std::vector<RawInterface>{{0, 0, 0x06, 1, 1}, {1, 0, 0xFF, 0x42, 1}, {1, 1, 0xFF, 0x42, 2}};
  d.strings = fake::phone_strings(u"Fakemaker", u"FakePhone", serial);
  return d;
}

TEST(Enumerate, ReadsIdentityStringsAndInterfaces) {
  FakeUsb usb;
  usb.backend.devices = {phone()};
  auto devices = libusb_impl::enumerate_devices(usb.env);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 1u);
  const UsbDeviceInfo& d = devices->front();
  EXPECT_EQ(d.platform_id, "bus-001/addr-014/port-3.2");
  EXPECT_EQ(d.manufacturer, "Fakemaker");
  EXPECT_EQ(d.product, "FakePhone");
  EXPECT_EQ(d.serial, "SER1");
  EXPECT_EQ(d.capability, UsbCapability::AndroidCandidate);
  EXPECT_EQ(d.bcd_device, 0x0404);
  EXPECT_EQ(d.id, (UsbDeviceId{0x18D1, 0x4EE7, "bus-001/addr-014/port-3.2", "SER1"}));
  ASSERT_EQ(d.interfaces.size(), 3u);  // two interfaces, the second with two alternate settings
  EXPECT_EQ(d.interfaces[2].alt_setting, 1);
  // The suffix comes from interface number 1, not from position 2 in the list.
  EXPECT_EQ(d.interfaces[2].hardware_id, "USB\\VID_18D1&PID_4EE7&MI_01");

  // The language list with 50 ms, then each string with 80 ms under the first language.
  const auto& r = usb.backend.requests;
  // One language list and three strings; a retry or a second language would raise the count.
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0], (SetupPacket{0x80, 6, 0x0300, 0, 255}));
  EXPECT_EQ(r[0].timeout_ms, 50u);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(r[i], (SetupPacket{0x80, 6, static_cast<std::uint16_t>(0x0300 | i), 0x0409, 255}));
    EXPECT_EQ(r[i].timeout_ms, 80u);
  }
}

// Six devices go in and five come out, so results shift by one: d[0] is ch340, d[1] bad_length,
// d[2] no_languages, d[3] empty_product and d[4] bad_utf16. Each has its own fault, and a fault
// must cost no more than the data it touches.
TEST(Enumerate, DegradesPerDevice) {
  FakeUsb usb;
  FakeUsbDevice unreadable = phone(2);
  unreadable.descriptor.reset();
  FakeUsbDevice ch340;
  ch340.address = 3;
  // The descriptor names a product string at index 2, but the open error below keeps it from being
  // read.
  ch340.descriptor = RawDeviceDescriptor{0x1A86, 0x7523, 0x0254, 0, 2, 0};
  ch340.interfaces.reset();
  ch340.open_error = -3;
  FakeUsbDevice bad_length = phone(4);
  // "FakePhone" has nine UTF-16 units, so the whole descriptor is 2 + 18 = 20 bytes, not 10.
  bad_length.strings[2][0] = 10;  // first byte disagrees with what was sent
  FakeUsbDevice no_languages = phone(5);
  // A valid header with no language after it: it passes the length check but is under the four
  // bytes read_strings needs, so all three strings are lost.
  no_languages.strings[0] = {2, 3};
  FakeUsbDevice empty_product = phone(6);
  // Also just a header, but for a string this means empty text, which must stay distinct from a
  // missing one.
  empty_product.strings[2] = {2, 3};
  FakeUsbDevice bad_utf16 = phone(7);
  bad_utf16.strings[2] = {4, 3, 0x00, 0xD8};  // lone high surrogate
  usb.backend.devices = {unreadable, ch340, bad_length, no_languages, empty_product, bad_utf16};

  auto devices = libusb_impl::enumerate_devices(usb.env);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 5u);  // the unreadable descriptor is left out
  const auto& d = *devices;
  // The class is still found although neither interfaces nor strings could be read.
  EXPECT_EQ(d[0].capability, UsbCapability::Esp32Bridge);
  EXPECT_TRUE(d[0].interfaces.empty());
  EXPECT_EQ(d[0].product, std::nullopt);  // not opened, no strings
  EXPECT_EQ(d[1].product, std::nullopt);
  EXPECT_EQ(d[1].manufacturer, "Fakemaker");
  EXPECT_EQ(d[2].manufacturer, std::nullopt);
  EXPECT_EQ(d[2].serial, std::nullopt);
  EXPECT_EQ(d[3].product, "");
  EXPECT_EQ(d[4].product, std::nullopt);
  EXPECT_EQ(d[4].serial, "SER1");
}

// The one failure that ends enumeration as a whole; -11 is libusb's out-of-memory code and is kept
// as the native code.
TEST(Enumerate, FailsOnlyWithoutDeviceList) {
  FakeUsb usb;
  usb.backend.list_error = -11;
  auto devices = libusb_impl::enumerate_devices(usb.env);
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error(), (UsbError{UsbErrorKind::Other, "NoMem", -11}));
}

// Five store nodes yield three names. The MI_00 node belongs to an interface rather than a whole
// device, and the composite node has a generic description that its friendly name does not make up
// for.
TEST(Enumerate, FallbackNamesFromTheDeviceStore) {
  platform::FakeDeviceNodeSource store;
  store.nodes.resize(5);
  store.nodes[0].id("USB\\VID_18D1&PID_4EE7\\AAA").text(platform::NodeProperty::bus_reported_desc, "Phone A");
  store.nodes[1].id("USB\\VID_18D1&PID_4EE7\\BBB").text(platform::NodeProperty::bus_reported_desc, "Phone B");
  store.nodes[2].id("USB\\VID_18D1&PID_4EE7&MI_00\\6&1&0").text(platform::NodeProperty::bus_reported_desc, "Iface");
  store.nodes[3]
      .id("USB\\VID_1234&PID_0001\\X")
      .text(platform::NodeProperty::bus_reported_desc, "USB Composite Device")
      .text(platform::NodeProperty::friendly_name, "Meaningful");
  // Covers two things at once: the id is parsed in lower case, and the friendly name serves when
  // there is no bus description.
  store.nodes[4].id("usb\\vid_5678&pid_0002\\5&2a&0&1").text(platform::NodeProperty::friendly_name, "Lower case id");
  DeviceStoreNames names(store);

  const auto entries = names.device_names();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].vid, 0x5678);
  EXPECT_EQ(entries[2].serial, std::nullopt);  // "&" in the third piece: no serial

  FakeUsb usb;
  auto nameless = [](std::uint8_t address, std::optional<std::u16string_view> serial, std::uint16_t vid = 0x18D1,
                     std::uint16_t pid = 0x4EE7) {
    FakeUsbDevice d = phone(address, serial);
    d.descriptor->vid = vid;
    d.descriptor->pid = pid;
    // With string 2 gone the product read yields nothing, which lets the fallback run.
    d.strings.erase(2);
    return d;
  };
  // The serials come in the reverse of the store's order, so a fallback that simply took the first
  // entry, or went by position, would fail here.
  usb.backend.devices = {nameless(1, u"BBB"), nameless(2, u"AAA"), nameless(3, u"CCC"), nameless(4, std::nullopt),
                         nameless(5, u"X", 0x1234, 0x0001)};
  // Same fake bus and clock, but with names taken from the store set up above.
  UsbEnv env{usb.backend, names, usb.clock};
  auto devices = libusb_impl::enumerate_devices(env);
  ASSERT_TRUE(devices);
  EXPECT_EQ((*devices)[0].product, "Phone B");
  EXPECT_EQ((*devices)[1].product, "Phone A");
  EXPECT_EQ((*devices)[2].product, "Phone A");  // serial not in the store: the first entry
  EXPECT_EQ((*devices)[3].product, "Phone A");
  EXPECT_EQ((*devices)[4].product, std::nullopt);  // the generic name gives no entry at all
}

// A name of spaces alone counts as no name, even though the vid and pid match.
TEST(Enumerate, BlankStoreNamesGiveNone) {
  const std::vector<SystemDeviceName> names{{0x1, 0x2, "   ", std::nullopt}};
  EXPECT_EQ(fallback_product_name(names, 0x1, 0x2, std::nullopt), std::nullopt);
}

TEST(Open, MatchesPlatformIdAndIds) {
  FakeUsb usb;
  usb.backend.devices = {phone()};
  // No serial is given although the phone reports SER1; the open succeeds because the serial takes
  // no part in the match.
  const UsbDeviceId id{0x18D1, 0x4EE7, "bus-001/addr-014/port-3.2", std::nullopt};
  auto device = libusb_impl::open_by_platform_id(id, usb.env);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->platform_id(), id.platform_id);

  // Same bus position with another pid, as after a switch of mode: the device must count as gone
  // rather than be opened.
  UsbDeviceId other_pid = id;
  other_pid.pid = 0x2D01;
  EXPECT_EQ(libusb_impl::open_by_platform_id(other_pid, usb.env).error(),
            (UsbOpenError{UsbOpenErrorKind::DeviceGone, id.platform_id, "device no longer present", std::nullopt}));

  // Platform ids are compared byte for byte, so a change of case is a different id.
  UsbDeviceId other_case = id;
  other_case.platform_id = "BUS-001/addr-014/port-3.2";
  EXPECT_FALSE(libusb_impl::open_by_platform_id(other_case, usb.env));
}

// Each row is a libusb code and the kind, short name and native code it must produce. The last row
// uses -42, outside libusb's range, which is reported as -99. Going through open_device also shows
// that it passes the error on unchanged.
TEST(Open, ReportsRefusals) {
  struct Case {
    int code;
    UsbOpenErrorKind kind;
    const char* message;
    std::int64_t native;
  };
  const Case cases[] = {{-3, UsbOpenErrorKind::PermissionDenied, "Access", -3},
                        {-6, UsbOpenErrorKind::DeviceBusy, "Busy", -6},
                        {-12, UsbOpenErrorKind::WinUsbNotBound, "NotSupported", -12},
                        {-42, UsbOpenErrorKind::DeviceGone, "Other", -99}};
  for (const Case& c : cases) {
    FakeUsb usb;
    usb.backend.devices = {phone()};
    usb.backend.devices[0].open_error = c.code;
    auto device = libusb_impl::open_device({0x18D1, 0x4EE7, "bus-001/addr-014/port-3.2", "SER1"}, usb.env);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), (UsbOpenError{c.kind, "bus-001/addr-014/port-3.2", c.message, c.native}));
  }
  FakeUsb usb;
  usb.backend.list_error = -11;
  // The list failure appears in the message alone; the native code stays empty because no device
  // was opened.
  EXPECT_EQ(libusb_impl::open_by_platform_id({0x18D1, 0x4EE7, "p", std::nullopt}, usb.env).error(),
            (UsbOpenError{UsbOpenErrorKind::DeviceGone, "p", "enumerate failed: NoMem", std::nullopt}));
}

// Opens one phone whose control answers each test can replace. Opening reads no strings, so the
// requests seen afterwards are the test's own.
class Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUsbDevice d = phone();
    // Captures this instead of copying answer, so a function assigned after SetUp is still the one
    // called.
    d.on_control = [this](const SetupPacket& p) { return answer(p); };
    usb.backend.devices = {d};
    device.emplace(*libusb_impl::open_by_platform_id({0x18D1, 0x4EE7, "bus-001/addr-014/port-3.2", {}}, usb.env));
  }
  std::function<ControlAnswer(const SetupPacket&)> answer = [](const SetupPacket&) { return ControlAnswer{}; };
  FakeUsb usb;
  // Declared after usb, so it is destroyed first, while the fake bus still exists.
  std::optional<UsbDevice> device;
};

TEST_F(Transfers, InReturnsWhatArrived) {
  answer = [](const SetupPacket&) { return ControlAnswer{0, {7}, {}}; };
  // Two bytes were asked for and one arrived; the result has the size of what arrived, without
  // padding.
  EXPECT_EQ(device->control_transfer(vendor_in(51, 0, 0, 2)), std::vector<std::uint8_t>{7});
  // A zero-length read yields nothing even though the script offers a byte, and the request is
  // still sent, as the recorded length of 0 shows.
  EXPECT_EQ(device->control_transfer(vendor_in(51, 0, 0, 0)), std::vector<std::uint8_t>{});
  EXPECT_EQ(usb.backend.requests.back().length, 0);
}

TEST_F(Transfers, OutSendsItsDataLength) {
  // No length is passed to vendor_out; the 30 in the setup packet must come from the data.
  auto r = device->control_transfer(vendor_out(52, 0, 1, std::vector<std::uint8_t>(30, 0xAB)));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(usb.backend.requests.back().request_type, 0x40);
  EXPECT_EQ(usb.backend.requests.back().length, 30);
}

TEST_F(Transfers, ShortOutWriteIsAFailure) {
  // The script reports success but only 3 bytes taken. The payload is five letters and a zero
  // byte, hence "3 of 6", and there is no native code because libusb itself reported no error.
  answer = [](const SetupPacket&) { return ControlAnswer{0, {}, 3}; };
  auto r = device->control_transfer(vendor_out(52, 0, 0, {'W', 'e', 'x', 'l', 'o', 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (UsbError{UsbErrorKind::Io, "short write: 3 of 6 bytes", std::nullopt}));
}

TEST_F(Transfers, FailuresMapToUsbErrors) {
  // -4 is libusb's code for a device that has gone.
  answer = [](const SetupPacket&) { return ControlAnswer{-4}; };
  EXPECT_EQ(device->control_transfer(vendor_out(57, 3, 0, {1})).error().kind, UsbErrorKind::NoDevice);
}

// Bit 7 of an endpoint address marks the IN direction, so 0x81 is IN while 0x02 and 0x01 are OUT.
// A mismatch is refused before the backend is called, which the zero transfer count confirms.
TEST_F(Transfers, BulkDirectionMustMatchEndpoint) {
  BulkRequest out_to_in_endpoint{0x81, Direction::Out, {1, 2}, 0, 100};
  EXPECT_EQ(device->bulk_transfer(out_to_in_endpoint).error(),
            (UsbError{UsbErrorKind::InvalidParam, "InvalidParam", -2}));
  EXPECT_EQ(device->bulk_transfer({0x02, Direction::In, {}, 4, 100}).error().kind, UsbErrorKind::InvalidParam);
  EXPECT_EQ(usb.backend.bulk_transfers, 0);  // nothing was sent
  BulkRequest out{0x01, Direction::Out, {1, 2}, 0, 100};
  EXPECT_TRUE(device->bulk_transfer(out));
}

// Whether a stopped transfer is an error depends on the bytes moved. After a timeout or an
// interruption, data that did arrive is returned; with nothing moved, the code becomes the error.
// Loss of the device fails in either case.
TEST(BulkTransfers, PartialTimeoutCountsAsSuccess) {
  FakeUsb usb;
  FakeUsbDevice d = phone();
  int moved = 3;
  int code = -7;
  // moved and code are captured by reference, so assigning them between calls scripts the next
  // transfer. moved must not exceed the size of the buffer being transferred.
  d.on_bulk = [&](std::uint8_t, std::span<std::uint8_t> data, int& transferred) {
    for (int i = 0; i < moved; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    transferred = moved;
    return code;
  };
  usb.backend.devices = {d};
  auto device = *libusb_impl::open_by_platform_id({0x18D1, 0x4EE7, "bus-001/addr-014/port-3.2", {}}, usb.env);
  const BulkRequest read{0x81, Direction::In, {}, 8, 100};
  // Three of the eight requested bytes came before the timeout, and just those three are returned.
  EXPECT_EQ(device.bulk_transfer(read), (std::vector<std::uint8_t>{1, 2, 3}));
  code = -10;  // interrupted
  EXPECT_EQ(device.bulk_transfer(read)->size(), 3u);
  moved = 0;
  EXPECT_EQ(device.bulk_transfer(read).error(), (UsbError{UsbErrorKind::Other, "Interrupted", -10}));
  code = -7;
  EXPECT_EQ(device.bulk_transfer(read).error().kind, UsbErrorKind::Timeout);
  // Two of three bytes went out, yet the missing device still makes it a failure.
  code = -4;
  moved = 2;
  EXPECT_EQ(device.bulk_transfer({0x01, Direction::Out, {1, 2, 3}, 0, 100}).error().kind, UsbErrorKind::NoDevice);
}

// Pins the whole handshake, since a phone acts on these exact values: the order of steps, the
// request numbers, the string indexes and the closing zero byte.
TEST(ActivationSteps, ExactRequests) {
  libusb_impl::AoaIdentity identity{"Wexlo", "M", "D", "1", "https://h/tovix", "abc"};
  const auto steps = libusb_impl::aoa_activation_steps(identity);
  ASSERT_EQ(steps.size(), 8u);
  const char* names[] = {"get_protocol", "send_manufacturer", "send_model",  "send_description",
                         "send_version", "send_uri",          "send_serial", "start_accessory"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].name, names[i]);
    EXPECT_EQ(steps[i].request.timeout_ms, 1000u);
    EXPECT_EQ(steps[i].request.value, 0);
  }
  // 0xC0 is a vendor request from the device, 0x40 one to the device.
  EXPECT_EQ(steps[0].request.bm_request_type(), 0xC0);
  EXPECT_EQ(steps[0].request.request, 51);
  EXPECT_EQ(steps[0].request.length, 2);
  for (std::size_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(steps[i].request.bm_request_type(), 0x40);
    EXPECT_EQ(steps[i].request.request, 52);
    // Step 0 is the protocol query, so string index i - 1 belongs to step i: the manufacturer is
    // step 1 with index 0, the serial step 6 with index 5.
    EXPECT_EQ(steps[i].request.index, i - 1);
  }
  EXPECT_EQ(steps[1].request.data, (std::vector<std::uint8_t>{'W', 'e', 'x', 'l', 'o', 0}));
  EXPECT_EQ(steps[6].request.data, (std::vector<std::uint8_t>{0x61, 0x62, 0x63, 0x00}));
  EXPECT_EQ(steps[6].request.index, 5);
  EXPECT_EQ(steps[7].request.request, 53);
  EXPECT_TRUE(steps[7].request.data.empty());
}

TEST(Lookup, FindsByExactPlatformId) {
  FakeUsb usb;
  usb.backend.devices = {phone()};
  // The caller gave no serial; the one returned was read from the device during the lookup's
  // enumeration.
  EXPECT_EQ(libusb_impl::lookup_platform_id("bus-001/addr-014/port-3.2", usb.env)->serial, "SER1");
  auto missing = libusb_impl::lookup_platform_id("BUS-001/addr-014/port-3.2", usb.env);
  ASSERT_FALSE(missing);
  // An empty enumerate_error tells an absent device apart from a bus that could not be listed.
  EXPECT_FALSE(missing.error().enumerate_error);
  EXPECT_EQ(libusb_impl::not_found_text(missing.error().platform_id),
            "no device with platform_id BUS-001/addr-014/port-3.2");
}

}  // namespace
}  // namespace tovix::pal
