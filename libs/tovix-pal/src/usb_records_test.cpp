// The fixed texts and derived fields of the USB records.
#include <gtest/gtest.h>

#include "tovix/base/json_write.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_error.hpp"
#include "tovix/pal/usb_json.hpp"

namespace tovix::pal {
namespace {

// Covers the codes -1 to -12 and the fallback, comparing whole records. Several codes share the
// kind Other, so only the message and native code tell them apart.
TEST(UsbError, MapsEveryLibusbCode) {
  struct Case {
    int code;
    UsbErrorKind kind;
    const char* message;
    std::int64_t native;
  };
  // The last two rows take the fallback: -13 lies just past the table and comes back as -99, while
  // -99 matches the fallback's own number.
  const Case cases[] = {
      {-1, UsbErrorKind::Io, "Io", -1},           {-2, UsbErrorKind::InvalidParam, "InvalidParam", -2},
      {-3, UsbErrorKind::Other, "Access", -3},    {-4, UsbErrorKind::NoDevice, "NoDevice", -4},
      {-5, UsbErrorKind::Other, "NotFound", -5},  {-6, UsbErrorKind::Other, "Busy", -6},
      {-7, UsbErrorKind::Timeout, "Timeout", -7}, {-8, UsbErrorKind::Overflow, "Overflow", -8},
      {-9, UsbErrorKind::Pipe, "Pipe", -9},       {-10, UsbErrorKind::Other, "Interrupted", -10},
      {-11, UsbErrorKind::Other, "NoMem", -11},   {-12, UsbErrorKind::NotSupported, "NotSupported", -12},
      {-99, UsbErrorKind::Other, "Other", -99},   {-13, UsbErrorKind::Other, "Other", -99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usb_error_from_libusb(c.code), (UsbError{c.kind, c.message, c.native})) << c.code;
  }
}

// A native code prints as Some(-4) or None in the display text but as a bare number in JSON.
TEST(UsbError, DisplayAndJsonTexts) {
  EXPECT_EQ(display_text(usb_error_from_libusb(-4)), "usb error [NoDevice]: NoDevice (native_code=Some(-4))");
  EXPECT_EQ(display_text(UsbError{UsbErrorKind::Io, "x", std::nullopt}), "usb error [Io]: x (native_code=None)");
  EXPECT_EQ(json::to_text(usb_error_from_libusb(-11)), R"({"kind":"other","message":"NoMem","native_code":-11})");
  // kinds and json are matched by position, so a new kind needs an entry at the same index in both
  // arrays. The loop is bounded by kinds alone.
  const UsbErrorKind kinds[] = {UsbErrorKind::Io,           UsbErrorKind::Pipe,         UsbErrorKind::Timeout,
                                UsbErrorKind::Stall,        UsbErrorKind::Overflow,     UsbErrorKind::NoDevice,
                                UsbErrorKind::NotSupported, UsbErrorKind::InvalidParam, UsbErrorKind::Other};
  const char* json[] = {"io",        "pipe",          "timeout",       "stall", "overflow",
                        "no_device", "not_supported", "invalid_param", "other"};
  for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(json_name(kinds[i]), json[i]);
}

// Checks that -4, -5 and -12 share WinUsbNotBound and that -1 and -7 reach the default branch,
// then pins the display text and the code texts.
TEST(UsbOpenError, KindsAndDisplayText) {
  struct Case {
    int code;
    UsbOpenErrorKind kind;
  };
  const Case cases[] = {{-3, UsbOpenErrorKind::PermissionDenied}, {-6, UsbOpenErrorKind::DeviceBusy},
                        {-4, UsbOpenErrorKind::WinUsbNotBound},   {-5, UsbOpenErrorKind::WinUsbNotBound},
                        {-12, UsbOpenErrorKind::WinUsbNotBound},  {-1, UsbOpenErrorKind::DeviceGone},
                        {-7, UsbOpenErrorKind::DeviceGone}};
  for (const Case& c : cases) EXPECT_EQ(open_error_kind(c.code), c.kind) << c.code;
  EXPECT_EQ(
      display_text(UsbOpenError{UsbOpenErrorKind::WinUsbNotBound, "bus-001/addr-014/port-3", "NotSupported", -12}),
      "open failed [WinUsbNotBound] on bus-001/addr-014/port-3: NotSupported (native_code=Some(-12))");
  EXPECT_EQ(code_text(UsbOpenErrorKind::PermissionDenied), "permission_denied");
  EXPECT_EQ(code_text(UsbOpenErrorKind::DeviceBusy), "device_busy");
  EXPECT_EQ(code_text(UsbOpenErrorKind::WinUsbNotBound), "winusb_not_bound");
  EXPECT_EQ(code_text(UsbOpenErrorKind::DeviceGone), "device_gone");
}

// Bus and address are padded to three digits, which is enough for 255, the largest 8-bit value.
TEST(UsbDeviceInfo, PlatformIds) {
  const std::uint8_t ports[] = {3, 2};
  EXPECT_EQ(build_platform_id(1, 14, ports), "bus-001/addr-014/port-3.2");
  EXPECT_EQ(build_platform_id(1, 14, {}), "bus-001/addr-014");
  EXPECT_EQ(build_platform_id(123, 7, {}), "bus-123/addr-007");
  const std::uint8_t deep[] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(build_platform_id(255, 255, deep), "bus-255/addr-255/port-1.2.3.4.5.6.7");
}

// The rows pin the order of the checks as well as the ids themselves.
TEST(UsbDeviceInfo, Classification) {
  // classify_device looks only at class_code among an interface's fields, so the rest stay zero or
  // empty.
  auto iface = [](std::uint8_t cls) { return UsbInterfaceInfo{0, 0, cls, 0, 0, "", std::nullopt}; };
  struct Case {
    std::uint16_t vid, pid;
    std::vector<UsbInterfaceInfo> interfaces;
    UsbCapability expected;
  };
  // The accessory range is probed at its ends, 0x2D00 and 0x2D05, and just past it at 0x2D06.
  // Product 0x2D01 is an accessory only under vendor 0x18D1: under 0x303A the vendor check wins,
  // and under 0x1234 it means nothing. Classes 0x03 and 0x0A together show that one matching
  // interface is enough.
  const Case cases[] = {
      {0x18D1, 0x2D01, {iface(0xFF)}, UsbCapability::AoaAccessory},
      {0x18D1, 0x2D00, {}, UsbCapability::AoaAccessory},
      {0x18D1, 0x2D05, {}, UsbCapability::AoaAccessory},
      {0x18D1, 0x2D06, {}, UsbCapability::Other},
      {0x18D1, 0x4EE7, {iface(0xFF)}, UsbCapability::AndroidCandidate},
      {0x1A86, 0x7523, {}, UsbCapability::Esp32Bridge},
      {0x303A, 0x2D01, {iface(0xFF)}, UsbCapability::Esp32Bridge},
      {0x1234, 0x2D01, {iface(0x03)}, UsbCapability::Other},
      {0x0BDA, 0x1, {iface(0x03), iface(0x0A)}, UsbCapability::AndroidCandidate},
      {0x0BDA, 0x1, {}, UsbCapability::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_device(c.vid, c.pid, c.interfaces), c.expected) << std::hex << c.vid << ":" << c.pid;
  }
}

TEST(UsbDeviceInfo, BcdDeviceAndIds) {
  EXPECT_EQ(decode_bcd_device(0x0404), 0x0404);
  // The high byte is read as two decimal digits and multiplied by 256, and the low byte is kept as
  // it is: 0x1234 gives 12 * 256 + 0x34 = 3072 + 52 = 3124. 0x0404 comes back unchanged because 04
  // is 4 in both readings.
  EXPECT_EQ(decode_bcd_device(0x1234), 3124);
  EXPECT_EQ(decode_bcd_device(0x0100), 256);
  EXPECT_EQ(decode_bcd_device(0x9999), 25497);
  EXPECT_EQ(decode_bcd_device(0x2000), 5120);
  EXPECT_EQ(interface_hardware_id(0x18D1, 0x4EE7, 0), "USB\\VID_18D1&PID_4EE7&MI_00");
  // Hardware ids use upper-case hex without a prefix, hex_id lower-case with 0x. Both pad to four
  // digits, so 0x0BDA keeps its leading zero.
  EXPECT_EQ(interface_hardware_id(0x0bda, 0xabcd, 0x1f), "USB\\VID_0BDA&PID_ABCD&MI_1F");
  EXPECT_EQ(hex_id(0x0BDA), "0x0bda");
}

TEST(ActivationError, DisplayTexts) {
  using libusb_impl::ActivationError;
  EXPECT_EQ(display_text(ActivationError::already_accessory("bus-001/addr-015", 0x2D01)),
            "device bus-001/addr-015 is already in AOA mode (pid=0x2d01)");
  EXPECT_EQ(display_text(ActivationError::not_supported("bus-001/addr-014")),
            "device bus-001/addr-014 does not advertise AOA protocol");
  // The inner error's whole display text follows the prefix, so its kind and native code are not
  // lost. The empty braces leave the native code unset, which prints as None.
  EXPECT_EQ(display_text(ActivationError::open_failed(
                UsbOpenError{UsbOpenErrorKind::DeviceGone, "bus-001/addr-014", "device no longer present", {}})),
            "open failed during activation: open failed [DeviceGone] on bus-001/addr-014: device no longer present "
            "(native_code=None)");
  EXPECT_EQ(display_text(ActivationError::usb_failed("send_model", usb_error_from_libusb(-9))),
            "usb error during activation step `send_model`: usb error [Pipe]: Pipe (native_code=Some(-9))");
  EXPECT_EQ(display_text(ActivationError::reenum_timeout(0)), "device did not re-enumerate as AOA within 0 ms");
}

// Compares the exact text, so a renamed key, a moved member or a dropped null fails here. Numbers
// given in hex come out in decimal: 0x0BDA as 3034, 0x4EE7 as 20199, 0x0404 as 1028.
TEST(UsbJson, DeviceRecordInDeclaredOrder) {
  UsbDeviceInfo info;
  info.vid = 0x0BDA;
  info.pid = 0x4EE7;
  info.platform_id = "bus-001/addr-004/port-2";
  // The quotes here and the backslashes in the hardware id below check the writer's escaping.
  info.product = "Pixel \"7\"";
  info.interfaces = {{0, 0, 0xFF, 0x42, 1, "USB\\VID_0BDA&PID_4EE7&MI_00", std::nullopt}};
  info.capability = UsbCapability::AndroidCandidate;
  info.bcd_device = 0x0404;
  info.id = {info.vid, info.pid, info.platform_id, std::nullopt};
  EXPECT_EQ(
      json::to_text(info),
      R"({"id":{"vid":3034,"pid":20199,"platform_id":"bus-001/addr-004/port-2","serial":null},"vid":3034,)"
      R"("pid":20199,"manufacturer":null,"product":"Pixel \"7\"","serial":null,"interfaces":[{"interface_number":0,)"
      R"("alt_setting":0,"class":255,"subclass":66,"protocol":1,"hardware_id":"USB\\VID_0BDA&PID_4EE7&MI_00",)"
      R"("current_driver":null}],"platform_id":"bus-001/addr-004/port-2","capability":"android_candidate",)"
      R"("bcd_device":1028})");
}

}  // namespace
}  // namespace tovix::pal
