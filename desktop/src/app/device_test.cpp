// The USB validation commands as the page calls them: through the dispatcher on a running shell, over a scripted
// USB bus, with their "tovix://diag" events read from the page's socket and the journal line read from disk.

#include "device/device.hpp"

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib {
namespace {

namespace fake = tovix::pal::fake;
using json = nlohmann::ordered_json;  // keeps the key order the program wrote
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

// fake_phone(14, ...) gets the same id, so a lookup by this constant finds a scripted phone as
// well as a plain one. At address 15 the id becomes bus-001/addr-015/port-3.2.
constexpr const char* kPhone = fake::ScriptedPhone::kPlatformId;  // "bus-001/addr-014/port-3.2"

// What one call brought to the page: the events sent while it ran, then its reply.
struct Answer {
  std::vector<json> diag;  // payloads of "tovix://diag"
  json reply;

  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    // A null code is turned into the word "null", so an event without a code still shows up in the
    // comparison instead of vanishing or throwing.
    for (const json& e : diag) out.push_back(e["code"].is_null() ? "null" : e["code"].get<std::string>());
    return out;
  }
};

class UsbCommands : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fake::FakeUsb usb;
  // The shell works on usb and keeps its files under dir, so both are declared above it: members
  // are built in this order and destroyed in reverse. The page connects to the running shell and
  // therefore comes last.
  RunningShell running{testing::app_shell(dir.path(), {.adjust = testing::on_bus(usb)})};
  std::unique_ptr<PageClient> page = PageClient::page(running);
  int next_id = 0;

  // Sends one request and reads until a message with an "id" arrives. Whatever comes before it is
  // collected as an event, so events must reach the page ahead of the reply; a later one would be
  // counted with the next call.
  Answer call(std::string_view command, const json& args) {
    page->send(testing::request(++next_id, command, args.dump()));
    Answer answer;
    for (;;) {
      const json message = json::parse(page->read());
      if (message.contains("id")) {
        EXPECT_EQ(message["id"], next_id);
        answer.reply = message;
        return answer;
      }
      // An unexpected event is reported but still collected, and the loop goes on to the reply, so
      // the socket is not left half read for the next call.
      EXPECT_EQ(message["event"], "tovix://diag") << message;
      answer.diag.push_back(message["payload"]);
    }
  }
  // The commands take a single parameter named "args", so the inner object is wrapped once more.
  Answer activate(const json& inner) { return call("activate_aoa", json{{"args", inner}}); }

  static json resolved(const Answer& a) {
    EXPECT_EQ(a.reply["ok"], true) << a.reply;
    // A missing "result" gives null instead of an exception, so a rejected call shows up as failed
    // expectations with the reply printed.
    return a.reply.value("result", json());
  }
  static json rejected(const Answer& a) {
    EXPECT_EQ(a.reply["ok"], false) << a.reply;
    return a.reply.value("error", json());
  }

  std::filesystem::path journal_path() const { return dir.path() / "diagnostics" / "driver-events.jsonl"; }
  // A journal that does not exist yet reads as no lines, since getline fails at once on a stream
  // that did not open.
  std::vector<std::string> journal_lines() const {
    std::ifstream in(journal_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(UsbCommands, EnumerateListsTheBusOrRejectsWithTheUsbError) {
  usb.backend.devices = {fake::fake_phone(14, 0x4EE7, u"SER1")};
  const json list = resolved(call("enumerate_devices", json::object()));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["platform_id"], kPhone);
  EXPECT_EQ(list[0]["capability"], "android_candidate");
  // dump() writes the keys in the order they arrived, so the order inside the id is checked as
  // well.
  EXPECT_EQ(list[0]["id"].dump(),
            R"({"vid":6353,"pid":20199,"platform_id":"bus-001/addr-014/port-3.2","serial":"SER1"})");

  usb.backend.list_error = -11;
  // This command rejects with an object holding the kind and the native code. The other USB
  // commands turn the same failure into one line of text, as the next test shows.
  EXPECT_EQ(rejected(call("enumerate_devices", json::object())).dump(),
            R"({"kind":"other","message":"NoMem","native_code":-11})");
}

TEST_F(UsbCommands, LookupFailuresRejectWithTheirTextEmitNothingAndJournalNothing) {
  usb.backend.devices = {fake::fake_phone(14, 0x4EE7, u"SER1")};
  // Letter case counts: the listed id is lower case.
  for (const char* command : {"check_aoa_support", "activate_aoa", "test_hid_keyboard"}) {
    const Answer a = call(command, json{{"args", {{"platformId", "BUS-001/addr-014/port-3.2"}}}});
    // The id is repeated as the page sent it, in its own letter case.
    EXPECT_EQ(rejected(a), "no device with platform_id BUS-001/addr-014/port-3.2") << command;
    EXPECT_TRUE(a.diag.empty()) << command;
  }
  // Now the listing itself fails, so even the correct id cannot be looked up, and the three
  // commands have to answer with the same text.
  usb.backend.list_error = -11;
  for (const char* command : {"check_aoa_support", "activate_aoa", "test_hid_keyboard"}) {
    EXPECT_EQ(rejected(call(command, json{{"args", {{"platformId", kPhone}}}})),
              "enumerate failed: usb error [Other]: NoMem (native_code=Some(-11))")
        << command;
  }
  // Six calls, two of them activations, have left no file. An activation is journaled only once
  // its device has been found; after that, even a refused open adds a line.
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
}

TEST_F(UsbCommands, MalformedArgumentsAreTheDispatchersArgumentError) {
  struct Case {
    std::string_view command;
    std::string_view args;
    std::string_view rejection;
  };
  // reenumMs must be a whole number that is not negative: -1, 1.5 and the string "3000" are each
  // refused, with the offending value in the text. A missing field is named by its key, and a
  // missing "args" object has a wording of its own.
  const Case cases[] = {
      {"activate_aoa", R"({"args":{"platformId":"p","reenumMs":-1}})",
       "invalid args `args` for command `activate_aoa`: invalid value: integer `-1`, expected u64"},
      {"activate_aoa", R"({"args":{"platformId":"p","reenumMs":1.5}})",
       "invalid args `args` for command `activate_aoa`: invalid type: floating point `1.5`, expected u64"},
      {"activate_aoa", R"({"args":{"platformId":"p","reenumMs":"3000"}})",
       "invalid args `args` for command `activate_aoa`: invalid type: string \"3000\", expected u64"},
      {"activate_aoa", R"({"args":{"reenumMs":0}})",
       "invalid args `args` for command `activate_aoa`: missing field `platformId`"},
      {"check_aoa_support", R"({"args":{"platformId":7}})",
       "invalid args `args` for command `check_aoa_support`: invalid type: integer `7`, expected a string"},
      {"test_hid_keyboard", "{}",
       "invalid args `args` for command `test_hid_keyboard`: command test_hid_keyboard missing required key args"},
  };
  for (const Case& c : cases) {
    // The arguments go out as raw text instead of through call().
    page->send(testing::request(++next_id, c.command, c.args));
    // The very next message must be the reply, so an event sent before it would fail here. Dumping
    // the rejection as JSON adds the quotes and escapes, such as those around \"3000\", that the
    // reply has on the wire.
    EXPECT_EQ(page->read(), fmt::format(R"({{"id":{},"ok":false,"error":{}}})", next_id, json(c.rejection).dump()))
        << c.args;
  }
  // None of the six calls got as far as a control request; the arguments are checked before the
  // bus is touched.
  EXPECT_TRUE(usb.backend.requests.empty());
}

TEST_F(UsbCommands, CheckAoaSupportAnswersWithoutEvents) {
  {
    // Protocol version 1 is reported with its number but counts as not supported. The scripted
    // phone lives only inside this block, so it is gone before the list is replaced below.
    fake::ScriptedPhone phone(usb, 1);
    const Answer a = call("check_aoa_support", json{{"args", {{"platformId", kPhone}}}});
    EXPECT_EQ(resolved(a).dump(), R"({"status":"not_supported","version":1,"reason":null})");
    EXPECT_TRUE(a.diag.empty());
  }
  // An accessory product id of any vendor is supported without being opened.
  fake::FakeUsbDevice accessory = fake::fake_phone(15, 0x2D01, u"SER1");
  accessory.descriptor->vid = 0x1234;
  // Opening this device would fail, so the answer "supported" shows that the product id 0x2D01 was
  // enough to decide. The vendor id changed above shows that the vendor plays no part.
  accessory.open_error = -3;
  usb.backend.devices = {accessory};
  EXPECT_EQ(resolved(call("check_aoa_support", json{{"args", {{"platformId", "bus-001/addr-015/port-3.2"}}}})).dump(),
            R"({"status":"supported","version":2,"reason":null})");
  // The same device with an ordinary product id now has to be opened, and the error set above
  // comes out as cannot_open with the reason permission_denied.
  usb.backend.devices[0].descriptor->pid = 0x4EE7;
  EXPECT_EQ(resolved(call("check_aoa_support", json{{"args", {{"platformId", "bus-001/addr-015/port-3.2"}}}})).dump(),
            R"({"status":"cannot_open","version":null,"reason":"permission_denied"})");
}

TEST_F(UsbCommands, ActivationFindsThePhoneAgainBySerialAndJournalsTheOutcome) {
  fake::ScriptedPhone phone(usb);
  // Another accessory comes up first; only the one with the phone's serial is ours.
  phone.comeback = {fake::fake_phone(16, 0x2D00, u"OTHER"), fake::fake_phone(17, 0x2D01, std::nullopt),
                    fake::fake_phone(15, 0x2D01, u"SER1")};
  // The returning phone has both a new address and a new port, so it can be matched neither by
  // platform id nor by position; the serial SER1 is the only link to the phone that left.
  phone.comeback[2].ports = {4};
  const Answer a = activate({{"platformId", kPhone}});
  EXPECT_EQ(resolved(a).dump(), R"({"vid":6353,"pid":11521,"platform_id":"bus-001/addr-015/port-4","serial":"SER1"})");

  // Nine events in the order of the work: the protocol query, six strings, the start, and the
  // return as an accessory.
  EXPECT_EQ(a.codes(), (std::vector<std::string>{"aoa.get_protocol.ok", "aoa.send_manufacturer.ok", "aoa.send_model.ok",
                                                 "aoa.send_description.ok", "aoa.send_version.ok", "aoa.send_uri.ok",
                                                 "aoa.send_serial.ok", "aoa.start_accessory.ok", "aoa.reenumerated"}));
  // Stops the test here when events are missing, because the checks below index up to 8.
  ASSERT_EQ(a.diag.size(), 9u);
  EXPECT_EQ(a.diag[0]["message"], "get_protocol: AOA protocol v2");
  EXPECT_EQ(a.diag[0]["step"], "aoa_get_protocol");
  EXPECT_EQ(a.diag[1]["usb"]["length"], 6);  // "Wexlo" and its zero byte
  // The strings are numbered from 0 in sending order: the manufacturer is 0 and the version is 3.
  EXPECT_EQ(a.diag[1]["usb"]["index"], 0);
  EXPECT_EQ(a.diag[1]["step"], "aoa_send_string");
  EXPECT_EQ(a.diag[4]["message"], "send_version: ok");
  EXPECT_EQ(a.diag[8]["message"], "re-enumerated as 0x18d1:0x2d01");
  // The last event carries the id of the accessory that came back, not the one the call was made
  // with.
  EXPECT_EQ(a.diag[8]["device_platform_id"], "bus-001/addr-015/port-4");
  // The record's own key order, as the validation tool prints it too.
  std::vector<std::string> keys;
  for (const auto& [key, value] : a.diag[1].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "at", "severity", "step", "message", "device_platform_id",
                                            "usb", "code"}));
  // These 45 characters are the fixed beginning of the object, up to the comma after the length.
  // What follows is left unchecked.
  EXPECT_EQ(a.diag[1]["usb"].dump().substr(0, 45), R"({"request":52,"value":0,"index":0,"length":6,)");

  const auto lines = journal_lines();
  // Nine events but a single journal line: the journal records the outcome of the activation and
  // not its steps.
  ASSERT_EQ(lines.size(), 1u);
  const json entry = json::parse(lines[0]);
  keys.clear();
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  // A success has no "code" key; a failed activation adds one that holds the error text.
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "at", "event", "outcome", "instance_id"}));
  EXPECT_EQ(entry["event"], "aoa_reenumerate");
  EXPECT_EQ(entry["outcome"], "ok");
  // The journal names the phone by the id the page asked for, although the accessory now has
  // another.
  EXPECT_EQ(entry["instance_id"], kPhone);
}

TEST_F(UsbCommands, FailedActivationsRejectWithTheErrorTextThatTheJournalKeepsAsCode) {
  struct Case {
    std::string name;
    // Prepares the bus for one case. It returns the scripted phone so that the caller can keep it
    // alive during the activation, or null where a plain device list is enough.
    std::function<std::unique_ptr<fake::ScriptedPhone>(fake::FakeUsb&)> bus;
    json args;
    std::vector<std::string> codes;
    std::string rejection;
  };
  // Returns a function instead of a phone, because the phone may only be created when its case
  // runs; all cases share one bus.
  auto scripted = [](std::uint16_t protocol, std::function<void(fake::ScriptedPhone&)> tweak = {}) {
    return [protocol, tweak = std::move(tweak)](fake::FakeUsb& usb) {
      auto phone = std::make_unique<fake::ScriptedPhone>(usb, protocol);
      // tweak is optional, and calling an empty std::function would throw.
      if (tweak) tweak(*phone);
      return phone;
    };
  };
  const std::vector<std::string> eight_ok{"aoa.get_protocol.ok",     "aoa.send_manufacturer.ok", "aoa.send_model.ok",
                                          "aoa.send_description.ok", "aoa.send_version.ok",      "aoa.send_uri.ok",
                                          "aoa.send_serial.ok",      "aoa.start_accessory.ok"};
  // Each call extends its own copy, so eight_ok stays the same for the next case.
  auto then = [&](std::string last) {
    auto codes = eight_ok;
    codes.push_back(std::move(last));
    return codes;
  };
  // Given 0, the wait is reported as 0 ms; left out, it is 3000 ms. The failing step is keyed by
  // request and string index: 52 * 0x10000 + 3 is request 52 with string 3, the version, so four
  // events succeed before send_version fails. A refused open sends no event at all, while a device
  // already in accessory mode sends one and is rejected.
  const std::vector<Case> cases = {
      {"no wait at all",
       scripted(2),
       {{"platformId", kPhone}, {"reenumMs", 0}},
       then("aoa.reenum_timeout"),
       "device did not re-enumerate as AOA within 0 ms"},
      {"the default wait",
       scripted(2, [](fake::ScriptedPhone& p) { p.away = 1000; }),
       {{"platformId", kPhone}},
       then("aoa.reenum_timeout"),
       "device did not re-enumerate as AOA within 3000 ms"},
      {"protocol 0",
       scripted(0),
       {{"platformId", kPhone}},
       {"aoa.not_supported"},
       "device bus-001/addr-014/port-3.2 does not advertise AOA protocol"},
      {"a step times out",
       scripted(2, [](fake::ScriptedPhone& p) { p.fail[52 * 0x10000 + 3] = -7; }),
       {{"platformId", kPhone}},
       {"aoa.get_protocol.ok", "aoa.send_manufacturer.ok", "aoa.send_model.ok", "aoa.send_description.ok",
        "aoa.send_version.failed"},
       "usb error during activation step `send_version`: usb error [Timeout]: Timeout (native_code=Some(-7))"},
      {"open refused",
       [](fake::FakeUsb& usb) {
         // The hook is cleared so that nothing left in it can run before the device list given
         // below is read.
         usb.backend.before_list = nullptr;
         usb.backend.devices = {fake::fake_phone(14, 0x4EE7, u"SER1")};
         usb.backend.devices[0].open_error = -3;
         return nullptr;
       },
       {{"platformId", kPhone}},
       {},
       "open failed during activation: open failed [PermissionDenied] on bus-001/addr-014/port-3.2: Access "
       "(native_code=Some(-3))"},
      {"already an accessory",
       [](fake::FakeUsb& usb) {
         usb.backend.before_list = nullptr;
         usb.backend.devices = {fake::fake_phone(15, 0x2D01, u"SER1")};
         return nullptr;
       },
       {{"platformId", "bus-001/addr-015/port-3.2"}},
       {"aoa.already_active"},
       "device bus-001/addr-015/port-3.2 is already in AOA mode (pid=0x2d01)"},
  };
  // The journal lives as long as the test, so the lines add up over the cases: one after the
  // first, six after the last.
  std::size_t appended = 0;
  for (const Case& c : cases) {
    // The clock also keeps its pauses from case to case; they are dropped so that the check for an
    // empty list covers this activation alone.
    usb.clock.clear_sleeps();
    // Held in a local variable until the end of the round, so the scripted phone exists for the
    // whole activation and is gone before the next case sets up the bus.
    auto phone = c.bus(usb);
    const Answer a = activate(c.args);
    EXPECT_EQ(rejected(a), c.rejection) << c.name;
    EXPECT_EQ(a.codes(), c.codes) << c.name;

    const auto lines = journal_lines();
    // Exactly one new line per failed activation, also for the refused open that sent no event.
    // The size is asserted before lines.back(), which must not be called on an empty vector.
    ASSERT_EQ(lines.size(), ++appended) << c.name;
    const json entry = json::parse(lines.back());
    EXPECT_EQ(entry["outcome"], "fail") << c.name;
    // The code of a failed entry is the whole rejection text, not a short identifier like the
    // codes of the events.
    EXPECT_EQ(entry["code"], c.rejection) << c.name;
    EXPECT_EQ(entry["instance_id"], c.args["platformId"]) << c.name;
    if (c.name == "no wait at all") {
      EXPECT_TRUE(usb.clock.sleeps().empty()) << "polled with no time to wait";
    }
  }
}

TEST_F(UsbCommands, TimeoutEventsSayIntoWhereTheErrorSaysAs) {
  fake::ScriptedPhone phone(usb);
  phone.away = 1000;
  const Answer a = activate({{"platformId", kPhone}});
  ASSERT_EQ(a.diag.size(), 9u);
  // The event says "into AOA" and the rejection in the test above says "as AOA". The two texts are
  // separate, so changing one does not change the other.
  EXPECT_EQ(a.diag[8]["message"], "device did not re-enumerate into AOA within 3000 ms");
  EXPECT_EQ(a.diag[8]["severity"], "error");
  // No accessory was found, so the event keeps the id of the phone that was activated.
  EXPECT_EQ(a.diag[8]["device_platform_id"], kPhone);
  std::chrono::milliseconds waited{0};
  // The pauses between the polls add up to exactly the 3000 ms limit, so the last one must not run
  // past it.
  for (auto pause : usb.clock.sleeps()) waited += pause;
  EXPECT_EQ(waited, std::chrono::milliseconds(3000));
}

TEST_F(UsbCommands, HidKeyboardTestResultsAndEvents) {
  constexpr const char* kAccessory = "bus-001/addr-015/port-3.2";
  struct Case {
    std::string name;
    int fail_request;  // bRequest that fails, 0 for none
    int fail_code;
    int open_error;
    std::string result;
    std::vector<std::string> codes;
  };
  // A failure is still a successful call: the page gets a result with "ok":false, null numbers and
  // a code such as hid_timeout for -7 or hid_pipe for -9. The events stop at the step that failed,
  // and a refused open produces none.
  const Case cases[] = {
      {"all four steps",
       0,
       0,
       0,
       R"({"ok":true,"totalSteps":4,"maxStepMicros":250,"code":null})",
       {"hid.register_hid.ok", "hid.set_report_desc.ok", "hid.neutral_report.ok", "hid.unregister_hid.ok"}},
      {"registration times out",
       54,
       -7,
       0,
       R"({"ok":false,"totalSteps":null,"maxStepMicros":null,"code":"hid_timeout"})",
       {"hid.register_hid.failed"}},
      {"descriptor stalls",
       56,
       -9,
       0,
       R"({"ok":false,"totalSteps":null,"maxStepMicros":null,"code":"hid_pipe"})",
       {"hid.register_hid.ok", "hid.set_report_desc.failed"}},
      {"open refused",
       0,
       0,
       -3,
       R"({"ok":false,"totalSteps":null,"maxStepMicros":null,"code":"hid_permission_denied"})",
       {}},
  };
  for (const Case& c : cases) {
    fake::FakeUsbDevice accessory = fake::fake_phone(15, 0x2D01, u"SER1");
    // Each transfer takes the same 250 microseconds, so the slowest step, maxStepMicros, has to be
    // 250 as well.
    accessory.transfer_time = std::chrono::microseconds(250);
    accessory.open_error = c.open_error;
    // The case is captured by value because the function is stored with the device in the backend,
    // which outlives this round of the loop.
    accessory.on_control = [c](const fake::SetupPacket& p) {
      // With fail_request 0 none of the keyboard's requests matches, so each gets the default
      // answer, which counts as success.
      return p.request == c.fail_request ? fake::ControlAnswer{c.fail_code, {}, {}} : fake::ControlAnswer{};
    };
    usb.backend.devices = {accessory};
    usb.backend.requests.clear();
    const Answer a = call("test_hid_keyboard", json{{"args", {{"platformId", kAccessory}}}});
    EXPECT_EQ(resolved(a).dump(), c.result) << c.name;
    EXPECT_EQ(a.codes(), c.codes) << c.name;
    for (const json& event : a.diag) EXPECT_EQ(event["device_platform_id"], kAccessory) << c.name;
  }
}

TEST_F(UsbCommands, AKeyboardRegisteredBeforeAFailedStepIsUnregisteredAgain) {
  fake::FakeUsbDevice accessory = fake::fake_phone(15, 0x2D01, u"SER1");
  // Request 57, the neutral report, fails after the registration (54) and the descriptor (56) have
  // gone through, so at that moment the phone still has a keyboard registered.
  accessory.on_control = [](const fake::SetupPacket& p) {
    return p.request == 57 ? fake::ControlAnswer{-4, {}, {}} : fake::ControlAnswer{};
  };
  usb.backend.devices = {accessory};
  const Answer a = call("test_hid_keyboard", json{{"args", {{"platformId", "bus-001/addr-015/port-3.2"}}}});
  EXPECT_EQ(resolved(a)["code"], "hid_no_device");
  std::vector<int> sent;
  for (const auto& p : usb.backend.vendor_requests()) sent.push_back(p.request);
  // The trailing 55 is the clean-up: it is sent although 57 failed, and without it the keyboard
  // would stay registered on the phone.
  EXPECT_EQ(sent, (std::vector<int>{54, 56, 57, 55}));
  // The clean-up sends no event of its own, so the list ends with the failed step although one
  // more request went out. The result keeps the code of that step too.
  EXPECT_EQ(a.codes(),
            (std::vector<std::string>{"hid.register_hid.ok", "hid.set_report_desc.ok", "hid.neutral_report.failed"}));
}

}  // namespace
}  // namespace tovix_lib
