// The USB diagnosis report: its lines for a table of devices, the summary, the saved file, and the command.

#include "diagnostics/usb_diagnose.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/base/time_text.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib::feedback {
namespace {

namespace fs = std::filesystem;
using tovix::pal::UsbCapability;
using tovix::pal::UsbDeviceInfo;
using tovix::pal::UsbInterfaceInfo;

// Binary mode keeps line ends as they were written, so the comparisons below see the file's exact
// bytes.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fields not set here keep their defaults, which the report shows as "?" for product and maker,
// "-" for the serial and 0x0000 for bcdDevice.
UsbDeviceInfo device(std::uint16_t vid, std::uint16_t pid, UsbCapability capability) {
  UsbDeviceInfo d;
  d.vid = vid;
  d.pid = pid;
  d.capability = capability;
  return d;
}

// Pins the report's layout to the byte, blank lines included, for one fully described device and
// two bare ones.
TEST(UsbReport, DeviceAndInterfaceLinesAndTheSummary) {
  UsbDeviceInfo accessory = device(0x18D1, 0x2D01, UsbCapability::AoaAccessory);
  accessory.product = "Pixel";
  accessory.manufacturer = "Google";
  accessory.serial = "SER1";
  accessory.bcd_device = 0x0264;
  // The interfaces cover the four values of rec expected below. Locked appears both with a driver
  // bound (interface 2, usbser) and with none (interface 3), while a missing driver elsewhere
  // gives Optional (interface 0) or Unknown (interface 4).
  accessory.interfaces = {
      UsbInterfaceInfo{0, 0, 0xFF, 0x42, 0x01, "USB\\VID_18D1&PID_2D01&MI_00", std::nullopt},
      UsbInterfaceInfo{1, 1, 0x06, 0x01, 0x01, "USB\\VID_18D1&PID_2D01&MI_01", "WinUSB"},
      UsbInterfaceInfo{2, 0, 0x0A, 0x00, 0x00, "h2", "usbser"},
      UsbInterfaceInfo{3, 0, 0x02, 0x02, 0x01, "h3", std::nullopt},
      UsbInterfaceInfo{4, 0, 0x03, 0x00, 0x00, "h4", std::nullopt},
  };
  // Shares its vendor id with the accessory, but product id 0x2D06 must come out as aoa=false
  // where 0x2D01 gives aoa=true.
  const UsbDeviceInfo beyond = device(0x18D1, 0x2D06, UsbCapability::AndroidCandidate);
  const UsbDeviceInfo bridge = device(0x1A86, 0x7523, UsbCapability::Esp32Bridge);
  const std::vector<UsbDeviceInfo> devices = {accessory, beyond, bridge};

  // Ids are printed as four lowercase hex digits without a prefix, class codes as two with 0x. The
  // platform and version are spelled out here and in the empty-bus test, so both must change along
  // with what the report prints.
  EXPECT_EQ(
      usb_report_text(devices, "2026-05-17T08:30:12.000000000Z"),
      "Tovix USB diagnose @ 2026-05-17T08:30:12.000000000Z\n"
      "platform=windows arch=x86_64 appVersion=0.10.2104\n"
      "devices=3\n"
      "\n"
      "[0] 18d1:2d01 Pixel (Google) serial=SER1 bcdDevice=0x0264 cap=AoaAccessory aoa=true\n"
      "    iface#0 alt0 class=0xff sub=0x42 proto=0x01 driver=- rec=Optional hwid=USB\\VID_18D1&PID_2D01&MI_00\n"
      "    iface#1 alt1 class=0x06 sub=0x01 proto=0x01 driver=WinUSB rec=Recommended hwid=USB\\VID_18D1&PID_2D01&MI_01\n"
      "    iface#2 alt0 class=0x0a sub=0x00 proto=0x00 driver=usbser rec=Locked hwid=h2\n"
      "    iface#3 alt0 class=0x02 sub=0x02 proto=0x01 driver=- rec=Locked hwid=h3\n"
      "    iface#4 alt0 class=0x03 sub=0x00 proto=0x00 driver=- rec=Unknown hwid=h4\n"
      "\n"
      "[1] 18d1:2d06 ? (?) serial=- bcdDevice=0x0000 cap=AndroidCandidate aoa=false\n"
      "\n"
      "[2] 1a86:7523 ? (?) serial=- bcdDevice=0x0000 cap=Esp32Bridge aoa=false\n"
      "\n");
  // One line per device, with no line break after the last; ", AOA" follows the capability only
  // for the device whose report line says aoa=true.
  EXPECT_EQ(usb_summary(devices),
            "18d1:2d01 Pixel [AoaAccessory, AOA]\n18d1:2d06 ? [AndroidCandidate]\n1a86:7523 ? [Esp32Bridge]");
  EXPECT_EQ(usb_summary({}), "No USB devices enumerated.");
}

// Runs the diagnosis directly on a fake bus and clock, then takes away in turn the folder, the
// knowledge of it and the device list; each time a report still comes back.
TEST(UsbReport, AnEmptyBusIsSavedAsThreeLinesAndAnUnwritableFolderGivesNoPath) {
  testing::TempDir dir;
  tovix::pal::fake::FakeUsb usb;
  const auto report = run_usb_diagnose(usb.env, dir.path(), usb.clock);
  EXPECT_EQ(report.device_count, 0u);
  EXPECT_EQ(report.summary, "No USB devices enumerated.");
  const fs::path path = report.log_path;
  EXPECT_EQ(path.parent_path(), dir.path() / "logs");
  // The file name carries the compact form of the time and the first line the RFC 3339 form. Both
  // are computed here after the run, which relies on the fake clock standing still.
  EXPECT_EQ(path.filename(), "usb-diagnose-" + tovix::utc_compact_stamp(usb.clock.wall_now()) + ".log");
  EXPECT_EQ(slurp(path), "Tovix USB diagnose @ " + tovix::rfc3339_utc(usb.clock.wall_now()) +
                             "\nplatform=windows arch=x86_64 appVersion=0.10.2104\ndevices=0\n\n");
  // The path goes through the JSON library so that it is quoted and escaped as in the reply; the
  // other members are fixed text, which pins their order.
  EXPECT_EQ(write_usb_diagnose_report(report), R"({"summary":"No USB devices enumerated.","deviceCount":0,"logPath":)" +
                                                   nlohmann::json(path.string()).dump() + "}");

  // The log folder's place is taken by a file; an unknown data folder saves nothing either.
  std::ofstream(dir.path() / "blocked") << "x";
  EXPECT_EQ(run_usb_diagnose(usb.env, dir.path() / "blocked", usb.clock).log_path, "");
  EXPECT_EQ(run_usb_diagnose(usb.env, std::nullopt, usb.clock).log_path, "");
  // A failed enumeration counts as no device.
  usb.backend.list_error = -11;
  EXPECT_EQ(run_usb_diagnose(usb.env, std::nullopt, usb.clock).summary, "No USB devices enumerated.");
}

TEST(UsbReport, TheCommandSavesTheReportOfThePhoneOnTheBus) {
  testing::TempDir dir;
  ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
  // Declared before the shell, so it is destroyed after the shell that was set up with it.
  tovix::pal::fake::FakeUsb usb;
  usb.backend.devices = {tovix::pal::fake::fake_phone(15, 0x2D01, u"SER1")};
  tovix::shell::testing::RunningShell running{testing::app_shell(dir.path(), {.adjust = testing::on_bus(usb)})};
  auto page = tovix::shell::testing::PageClient::page(running);
  // The command gets no arguments: the folder comes from the APPDATA set above and the devices
  // from the fake bus.
  page->send(testing::request(1, "feedback_diagnose_usb", "{}"));
  const auto reply = nlohmann::json::parse(page->read());
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["result"]["deviceCount"], 1);
  EXPECT_EQ(reply["result"]["summary"], "18d1:2d01 FakePhone [AoaAccessory, AOA]");
  const fs::path path = reply["result"]["logPath"].get<std::string>();
  // The log lies under the test's own APPDATA, in the program's folder, and not directly in the
  // folder given to app_shell.
  EXPECT_EQ(path.parent_path(), dir.path() / "roaming" / "com.wexlo.tovix" / "logs");
  // Only the start of the device line is checked, as the full layout is pinned by the first test.
  EXPECT_NE(slurp(path).find("[0] 18d1:2d01 FakePhone (Fakemaker) serial=SER1"), std::string::npos) << slurp(path);
}

}  // namespace
}  // namespace tovix_lib::feedback
