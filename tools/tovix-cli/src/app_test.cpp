// The whole tool on a scripted bus and fake time: its exact output for each flow, in both forms, and its
// exit statuses. Event ids and times are random and current, so they are checked for shape, then masked.
#include "app.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_cli {
namespace {

using tovix::pal::RawDeviceDescriptor;
using tovix::pal::RawInterface;
using tovix::pal::fake::ControlAnswer;
using tovix::pal::fake::FakeUsb;
using tovix::pal::fake::FakeUsbDevice;
using tovix::pal::fake::ScriptedPhone;
using tovix::pal::fake::SetupPacket;

// What one run leaves behind, with the two streams kept apart so a test can tell a report from an
// error text.
struct ToolRun {
  int status;
  std::string out, err;
};

// Passes the fake's environment in place of the default system one, so the run sees the scripted
// devices. The fake belongs to the caller and is not reset here: a second run on the same `usb`
// meets the errors, devices and recorded requests the first one left.
ToolRun run_tool(FakeUsb& usb, std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = run(args, out, err, usb.env);
  return {status, out.str(), err.str()};
}

// Checks each event's id and time for shape and masks them.
std::string masked(const std::string& text) {
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID. An
  // id of another shape is not replaced, so the comparison with "ID" in the test then fails; that
  // is how the shape gets checked.
  static const std::regex id(R"("event_id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")");
  // Expects a signed six-digit year, nine digits of fraction and a closing Z; a time in another
  // form stays unmasked and fails the comparison in the same way.
  static const std::regex at(R"("at":"\+\d{6}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{9}Z")");
  return std::regex_replace(std::regex_replace(text, id, R"("event_id":"ID")"), at, R"("at":"AT")");
}

// A device without `ports`, so its platform id ends after the address: "bus-001/addr-001", with no
// port part. Its three string indexes are 0, which USB uses for "no such string", hence None for
// product and serial in the report.
FakeUsbDevice hub() {
  FakeUsbDevice d;
  d.address = 1;
  d.descriptor = RawDeviceDescriptor{0x1D6B, 0x0002, 0x0601, 0, 0, 0};
  d.interfaces = std::vector<RawInterface>{{0, 0, 0x09, 0, 0}};
  return d;
}

// The counterpart to the hub: it has a port, two interfaces and a product name. The quotes and the
// tab in that name make both report forms show their escaping.
FakeUsbDevice realtek() {
  FakeUsbDevice d;
  d.address = 4;
  d.ports = {2};
  // The 2 among the last three numbers is the index of the product string and matches key 2 in
  // `strings` below; change one and the other must follow. Manufacturer and serial stay 0 and are
  // reported as absent.
  d.descriptor = RawDeviceDescriptor{0x0BDA, 0x8153, 0x3000, 0, 2, 0};
  d.interfaces = std::vector<RawInterface>{{0, 0, 0xFF, 0xFF, 0}, {1, 0, 0x0A, 0, 0}};
  d.strings = {{0, tovix::pal::fake::language_list()}, {2, tovix::pal::fake::string_descriptor(u"LAN \"7\"\t")}};
  return d;
}

TEST(Enumerate, HumanReport) {
  FakeUsb usb;
  usb.backend.devices = {hub(), realtek()};
  const ToolRun r = run_tool(usb, {"enumerate"});
  EXPECT_EQ(r.status, 0);
  // The expected text pins the order of the devices as the backend lists them, four hex digits for
  // ids, two for classes, and a two-digit interface number in the MI_ part of the hardware id.
  EXPECT_EQ(r.out, "Found 2 USB device(s)\n"
                   "  [bus-001/addr-001] 0x1d6b:0x0002 cap=Other product=None serial=None\n"
                   "    interface 0 class=0x09 subclass=0x00 hwid=USB\\VID_1D6B&PID_0002&MI_00\n"
                   "  [bus-001/addr-004/port-2] 0x0bda:0x8153 cap=AndroidCandidate product=Some(\"LAN \\\"7\\\"\\t\") "
                   "serial=None\n"
                   "    interface 0 class=0xff subclass=0xff hwid=USB\\VID_0BDA&PID_8153&MI_00\n"
                   "    interface 1 class=0x0a subclass=0x00 hwid=USB\\VID_0BDA&PID_8153&MI_01\n");
  EXPECT_EQ(r.err, "");
}

TEST(Enumerate, JsonReport) {
  FakeUsb usb;
  usb.backend.devices = {realtek()};
  // Leaves the interface with class 0xFF alone, which keeps the expected JSON to a single entry in
  // "interfaces".
  usb.backend.devices[0].interfaces->pop_back();
  const ToolRun r = run_tool(usb, {"enumerate", "--json"});
  EXPECT_EQ(r.status, 0);
  // Ids are decimal here: 0x0BDA is 3034 and 0x8153 is 33107. The device release is not the raw
  // number: 0x3000 would be 12288, but its high byte is read as the two decimal digits 30, and 30
  // * 256 + 0 gives 7680.
  EXPECT_EQ(r.out, R"([
  {
    "id": {
      "vid": 3034,
      "pid": 33107,
      "platform_id": "bus-001/addr-004/port-2",
      "serial": null
    },
    "vid": 3034,
    "pid": 33107,
    "manufacturer": null,
    "product": "LAN \"7\"\t",
    "serial": null,
    "interfaces": [
      {
        "interface_number": 0,
        "alt_setting": 0,
        "class": 255,
        "subclass": 255,
        "protocol": 0,
        "hardware_id": "USB\\VID_0BDA&PID_8153&MI_00",
        "current_driver": null
      }
    ],
    "platform_id": "bus-001/addr-004/port-2",
    "capability": "android_candidate",
    "bcd_device": 7680
  }
]
)");
}

// An empty bus is a success in both forms. A list that fails is status 1 with nothing on `out`, so
// a caller can tell it from "no devices".
TEST(Enumerate, EmptyAndFailedLists) {
  FakeUsb usb;
  EXPECT_EQ(run_tool(usb, {"enumerate"}).out, "Found 0 USB device(s)\n");
  EXPECT_EQ(run_tool(usb, {"--json", "enumerate"}).out, "[]\n");
  // -11 is libusb's code for no memory. It is set after the two good runs because it stays in the
  // backend for later ones.
  usb.backend.list_error = -11;
  const ToolRun failed = run_tool(usb, {"enumerate"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: usb error [Other]: NoMem (native_code=Some(-11))\n");
}

// A full activation: one protocol query, six strings, the start request and the wait for the
// device to come back. The phone returns at a new address, 014 becoming 015, while port 3.2 stays,
// so the id in the summary differs from the one passed in.
TEST(AoaActivate, HumanOutput) {
  FakeUsb usb;
  ScriptedPhone phone(usb);
  // Must follow the construction of `phone`, which puts the device into the backend's list. Each
  // of the eight transfers then reports 1530us; the re-enumeration line has no time, as it is not
  // a transfer.
  usb.backend.devices[0].transfer_time = std::chrono::microseconds(1530);
  const ToolRun r = run_tool(usb, {"aoa-activate", ScriptedPhone::kPlatformId});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Info AoaGetProtocol [aoa.get_protocol.ok] get_protocol: AOA protocol v2 1530us\n"
                   "Info AoaSendString [aoa.send_manufacturer.ok] send_manufacturer: ok 1530us\n"
                   "Info AoaSendString [aoa.send_model.ok] send_model: ok 1530us\n"
                   "Info AoaSendString [aoa.send_description.ok] send_description: ok 1530us\n"
                   "Info AoaSendString [aoa.send_version.ok] send_version: ok 1530us\n"
                   "Info AoaSendString [aoa.send_uri.ok] send_uri: ok 1530us\n"
                   "Info AoaSendString [aoa.send_serial.ok] send_serial: ok 1530us\n"
                   "Info AoaStartAccessory [aoa.start_accessory.ok] start_accessory: ok 1530us\n"
                   "Info AoaReenumerate [aoa.reenumerated] re-enumerated as 0x18d1:0x2d01\n"
                   "AOA activation OK: new id pid=0x2d01 platform_id=bus-001/addr-015/port-3.2\n");
  EXPECT_EQ(r.err, "");
  // The tool announces itself with its own version.
  EXPECT_EQ(usb.backend.vendor_requests()[4].data,
            (std::vector<std::uint8_t>{'0', '.', '1', '0', '.', '1', '1', '0', '1', 0}));
}

// With no transfer time set, the fake clock stands still during transfers and elapsed_micros is 0.
// The event times are still masked, since they vary from run to run.
TEST(AoaActivate, JsonOutput) {
  FakeUsb usb;
  ScriptedPhone phone(usb);
  const ToolRun r = run_tool(usb, {"--json", "aoa-activate", ScriptedPhone::kPlatformId});
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(masked(r.out));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Eight transfer events, one re-enumeration event and the summary. It is an assertion that stops
  // the test, because the checks below index into `got` up to 9.
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0], R"({"event_id":"ID","at":"AT","severity":"info","step":"aoa_get_protocol",)"
                    R"("message":"get_protocol: AOA protocol v2","device_platform_id":"bus-001/addr-014/port-3.2",)"
                    R"("usb":{"request":51,"value":0,"index":0,"length":0,"native_code":null,"elapsed_micros":0},)"
                    R"("code":"aoa.get_protocol.ok"})");
  // For request 52 the index names the string being sent, 0 being the manufacturer.
  EXPECT_EQ(got[1], R"({"event_id":"ID","at":"AT","severity":"info","step":"aoa_send_string",)"
                    R"("message":"send_manufacturer: ok","device_platform_id":"bus-001/addr-014/port-3.2",)"
                    R"("usb":{"request":52,"value":0,"index":0,"length":6,"native_code":null,"elapsed_micros":0},)"
                    R"("code":"aoa.send_manufacturer.ok"})");
  // No transfer belongs to this step, so "usb" is null. The event carries the new address 015,
  // where the events before it carry 014.
  EXPECT_EQ(got[8], R"({"event_id":"ID","at":"AT","severity":"info","step":"aoa_reenumerate",)"
                    R"("message":"re-enumerated as 0x18d1:0x2d01","device_platform_id":"bus-001/addr-015/port-3.2",)"
                    R"("usb":null,"code":"aoa.reenumerated"})");
  // The summary stays plain text after the JSON lines.
  EXPECT_EQ(got[9], "AOA activation OK: new id pid=0x2d01 platform_id=bus-001/addr-015/port-3.2");
  // Parses the lines one by one, as a reader of JSON lines would, on the real text rather than the
  // expected one. The bound of 9 leaves out the summary at index 9, which is not JSON.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(nlohmann::json::accept(got[i])) << got[i];
}

TEST(AoaActivate, Failures) {
  // `setup` runs after the scripted phone is in place, so it may alter or replace the device list.
  // `extra_args` go after the platform id. `out` is compared whole, except for the "zero wait"
  // case.
  struct Case {
    const char* name;
    std::function<void(FakeUsb&, ScriptedPhone&)> setup;
    std::vector<std::string> extra_args;
    std::string out;
    std::string err;
  };
  // The cases stop at different points: before the device is used, at its opening, at the first
  // string, after the whole sequence, and before a device is even found. The key for the stalled
  // step packs request and index into one number, 52 * 0x10000 + 0, so the first string fails and
  // the protocol query still succeeds; -9 is libusb's pipe error, its sign of a stall.
  const Case cases[] = {
      {"already an accessory",
       [](FakeUsb& usb, ScriptedPhone&) { usb.backend.devices = {tovix::pal::fake::fake_phone(14, 0x2D01, u"S")}; },
       {},
       "Info AoaReenumerate [aoa.already_active] device already in AOA mode\n",
       "Error: AOA activation failed: device bus-001/addr-014/port-3.2 is already in AOA mode (pid=0x2d01)\n"},
      {"open refused",
       [](FakeUsb& usb, ScriptedPhone&) { usb.backend.devices[0].open_error = -3; },
       {},
       "",
       "Error: AOA activation failed: open failed during activation: open failed [PermissionDenied] on "
       "bus-001/addr-014/port-3.2: Access (native_code=Some(-3))\n"},
      {"step stalls",
       [](FakeUsb&, ScriptedPhone& phone) { phone.fail[52 * 0x10000 + 0] = -9; },
       {},
       "Info AoaGetProtocol [aoa.get_protocol.ok] get_protocol: AOA protocol v2 0us\n"
       "Error AoaSendString [aoa.send_manufacturer.failed] send_manufacturer: usb error [Pipe]: Pipe "
       "(native_code=Some(-9)) 0us\n",
       "Error: AOA activation failed: usb error during activation step `send_manufacturer`: usb error [Pipe]: Pipe "
       "(native_code=Some(-9))\n"},
      {"zero wait",
       [](FakeUsb&, ScriptedPhone&) {},
       {"--reenum-ms", "0"},
       "",
       "Error: AOA activation failed: device did not re-enumerate as AOA within 0 ms\n"},
      {"unknown id", [](FakeUsb&, ScriptedPhone&) {}, {}, "", "Error: no device with platform_id bus-009/addr-001\n"},
  };
  // A new bus and phone for each case, so an error or a replaced device list does not reach the
  // next one.
  for (const Case& c : cases) {
    FakeUsb usb;
    ScriptedPhone phone(usb);
    c.setup(usb, phone);
    // The case's name is compared here and again below to choose the id and the kind of check.
    // Renaming "unknown id" or "zero wait" in the table without changing these comparisons alters
    // what is tested.
    std::vector<std::string> args{
        "aoa-activate", std::string(c.name) == "unknown id" ? "bus-009/addr-001" : ScriptedPhone::kPlatformId};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const ToolRun r = run_tool(usb, args);
    EXPECT_EQ(r.status, 1) << c.name;
    // With no time to wait, the strings and the start request still go out and succeed; the
    // timeout comes after them. The end of the output is enough, as the full sequence is pinned in
    // HumanOutput.
    if (std::string(c.name) == "zero wait") {
      EXPECT_TRUE(r.out.ends_with(
          "Info AoaStartAccessory [aoa.start_accessory.ok] start_accessory: ok 0us\n"
          "Error AoaReenumerate [aoa.reenum_timeout] device did not re-enumerate into AOA within 0 ms\n"))
          << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

// Runs the keyboard test against a device that is already an accessory (0x2D01), so no activation
// comes first. Tests change `step_time` and `fail` between runs; the device's handler looks both
// up at the moment of a request, so changes take effect without building the device again.
class KeyboardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUsbDevice d = tovix::pal::fake::fake_phone(15, 0x2D01, u"SER1");
    // Captures `this` and not copies of the maps, which is what lets later changes count. The
    // device must therefore not be used after the fixture is gone; both live in it together.
    d.on_control = [this](const SetupPacket& p) {
      // Time passes before the answer is chosen, so a failed request takes its time too: the
      // timeout in Failures still shows 812us. A request missing from the map is added with zero.
      usb.clock.advance(step_time[p.request]);
      auto it = fail.find(p.request);
      return it == fail.end() ? ControlAnswer{} : ControlAnswer{it->second};
    };
    usb.backend.devices = {d};
  }
  // Within the fixture this hides the tool's own `run`, which `run_tool` calls. The id has to
  // match address 15 from SetUp. Repeated calls share one bus, and its list of requests keeps
  // growing.
  ToolRun run(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"hid-keyboard-test", "bus-001/addr-015/port-3.2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(usb, args);
  }
  FakeUsb usb;
  // Keyed by request number, in the order the steps are sent: 54 registers, 56 sets the report
  // descriptor, 57 sends a report, 55 unregisters. Four different times show that each output line
  // has the time of its own step.
  std::map<int, std::chrono::microseconds> step_time{{54, std::chrono::microseconds(812)},
                                                     {56, std::chrono::microseconds(2045)},
                                                     {57, std::chrono::microseconds(390)},
                                                     {55, std::chrono::microseconds(77)}};
  // Request number to libusb error code; a request without an entry succeeds.
  std::map<int, int> fail;
};

TEST_F(KeyboardRun, HumanOutput) {
  const ToolRun r = run();
  EXPECT_EQ(r.status, 0);
  // The summary takes the largest of the four times, 2045 from request 56, and not their sum or
  // the last one.
  EXPECT_EQ(r.out, "Info HidRegister [hid.register_hid.ok] register_hid: ok 812us\n"
                   "Info HidSetReportDesc [hid.set_report_desc.ok] set_report_desc: ok 2045us\n"
                   "Info HidSendInput [hid.neutral_report.ok] neutral_report: ok 390us\n"
                   "Info HidUnregister [hid.unregister_hid.ok] unregister_hid: ok 77us\n"
                   "HID keyboard test OK: 4 steps, max step latency = 2045 us\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(KeyboardRun, JsonOutput) {
  const ToolRun r = run({"--json"});
  EXPECT_EQ(r.status, 0);
  const std::string out = masked(r.out);
  // For request 54 the value is the keyboard's id, 1, and the index the length of its report
  // descriptor, 63. The same 63 returns below as the length sent by request 56, whose index is the
  // offset, 0.
  EXPECT_TRUE(out.starts_with(
      R"({"event_id":"ID","at":"AT","severity":"info","step":"hid_register","message":"register_hid: ok",)"
      R"("device_platform_id":"bus-001/addr-015/port-3.2","usb":{"request":54,"value":1,"index":63,"length":0,)"
      R"("native_code":null,"elapsed_micros":812},"code":"hid.register_hid.ok"})"
      "\n"))
      << out;
  EXPECT_NE(out.find(R"("step":"hid_set_report_desc","message":"set_report_desc: ok",)"
                     R"("device_platform_id":"bus-001/addr-015/port-3.2","usb":{"request":56,"value":1,"index":0,)"
                     R"("length":63,"native_code":null,"elapsed_micros":2045})"),
            std::string::npos);
  // As with the activation, the summary is plain text even with --json, so a reader of the output
  // can't treat the last line as JSON.
  EXPECT_TRUE(out.ends_with("\nHID keyboard test OK: 4 steps, max step latency = 2045 us\n"));
}

// Pins the edge of the budget: 99,999us passes without a word and 100,000us warns, so the limit
// itself is already too slow. The warning goes to `err` and leaves the status at 0.
TEST_F(KeyboardRun, LatencyBudget) {
  step_time[57] = std::chrono::microseconds(99'999);
  EXPECT_EQ(run().err, "");
  step_time[57] = std::chrono::microseconds(100'000);
  const ToolRun over = run();
  EXPECT_EQ(over.status, 0);
  EXPECT_TRUE(over.out.ends_with("max step latency = 100000 us\n"));
  EXPECT_EQ(over.err, "WARNING: max step latency 100000us exceeds R1-NFR-03 budget (< 100ms).\n");
}

TEST_F(KeyboardRun, Failures) {
  // A failure of the first step: -7 is libusb's timeout. The error shows up twice, as an event on
  // `out` and as the final message on `err`.
  fail[54] = -7;
  const ToolRun timeout = run();
  EXPECT_EQ(timeout.status, 1);
  EXPECT_EQ(timeout.out, "Error HidRegister [hid.register_hid.failed] register_hid: usb error [Timeout]: Timeout "
                         "(native_code=Some(-7)) 812us\n");
  EXPECT_EQ(timeout.err, "Error: usb error [Timeout]: Timeout (native_code=Some(-7))\n");
  EXPECT_EQ(usb.backend.vendor_requests().size(), 1u);  // nothing is unregistered that was never registered

  // A failure after the keyboard was registered ends the test there: no unregister follows.
  for (const int failing : {56, 57}) {
    // Assigns the whole map, so the error for 54 set above, or the one from the previous turn, is
    // gone and the run gets as far as `failing`.
    fail = {{failing, -9}};
    // The backend has recorded the requests of all runs so far; the ones from this position on
    // belong to the run below.
    const std::size_t before = usb.backend.vendor_requests().size();
    const ToolRun stalled = run();
    EXPECT_EQ(stalled.status, 1) << failing;
    std::vector<int> sent;
    for (std::size_t i = before; i < usb.backend.vendor_requests().size(); ++i) {
      sent.push_back(usb.backend.vendor_requests()[i].request);
    }
    // The failing request is recorded as well and ends the list: a failure at 56 leaves 54, 56,
    // and one at 57 leaves 54, 56, 57. A 55 would be the unregister.
    const std::vector<int> expected = failing == 56 ? std::vector<int>{54, 56} : std::vector<int>{54, 56, 57};
    EXPECT_EQ(sent, expected) << failing;
  }

  // Without this the error for 57 would remain. The open error alone has to explain the failure
  // that follows.
  fail.clear();
  usb.backend.devices[0].open_error = -6;
  const ToolRun busy = run();
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.out, "");
  // The refusal comes before any step, so there is no event. The message nests two errors: the
  // inner one keeps libusb's -6, the outer one is of kind Io and has no native code of its own,
  // hence the None at the end.
  EXPECT_EQ(
      busy.err,
      "Error: usb error [Io]: open before HID test failed: open failed [DeviceBusy] on bus-001/addr-015/port-3.2: "
      "Busy (native_code=Some(-6)) (native_code=None)\n");
}

}  // namespace
}  // namespace tovix_cli
