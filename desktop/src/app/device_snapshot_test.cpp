// The device snapshot from device records and from the fake USB bus, its JSON and signature, and the monitor on a
// fake clock.

#include "device/device_snapshot.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib::device {
namespace {

using tovix::pal::UsbCapability;
using tovix::pal::UsbDeviceInfo;
using tovix::pal::UsbInterfaceInfo;

// The hardware id names 18D1:4EE7 whatever device the interface is put on, so the accessory with
// product id 2D01 also shows PID_4EE7 in the expected JSON. std::to_string widens the byte to an
// int and so writes digits; the fixed "MI_0" prefix leaves room for one digit, as in MI_03 for
// number 3.
UsbInterfaceInfo iface(std::uint8_t number, std::uint8_t cls, std::uint8_t alt = 0) {
  return {number, alt, cls, 0, 0, "USB\\VID_18D1&PID_4EE7&MI_0" + std::to_string(number), std::nullopt};
}

// Builds a record without a serial, which is why the expected JSON of these devices has
// "serial":null. Product, manufacturer and interfaces may be left out.
UsbDeviceInfo device(std::string platform_id, std::uint16_t vid, std::uint16_t pid, UsbCapability capability,
                     std::optional<std::string> product = std::nullopt,
                     std::optional<std::string> manufacturer = std::nullopt,
                     std::vector<UsbInterfaceInfo> interfaces = {}) {
  UsbDeviceInfo d;
  // The id takes a copy of platform_id here; the string is moved away only further down. With the
  // two swapped, the id would hold a moved-from string.
  d.id = {vid, pid, platform_id, std::nullopt};
  d.vid = vid;
  d.pid = pid;
  d.product = std::move(product);
  d.manufacturer = std::move(manufacturer);
  d.interfaces = std::move(interfaces);
  d.platform_id = std::move(platform_id);
  d.capability = capability;
  return d;
}

using Devices = std::expected<std::vector<UsbDeviceInfo>, tovix::pal::UsbError>;

// A CH340 check that counts its calls.
struct Ch340Answer {
  ch340::Ch340Status status = ch340::Ch340Status::ok;
  int calls = 0;
  // The returned function holds a pointer to this object, so the Ch340Answer has to outlive the
  // snapshot call that uses it.
  Ch340Check check() {
    return [this] {
      ++calls;
      return status;
    };
  }
};

TEST(DeviceNames, VendorTableThenProductManufacturerAndIds) {
  struct Case {
    std::uint16_t vid, pid;
    std::optional<std::string> product, manufacturer;
    std::string name;
  };
  // A product gets the vendor's name in front unless it already begins with it, whatever the
  // letter case: "V2145" becomes "vivo V2145", while "SAMSUNG_Android" and "oppo reno" stay as
  // they are. Blank strings count as missing after trimming. Without a product, a known vendor
  // gives "Xiaomi · FF48", an unknown one falls back to the trimmed manufacturer, and with neither
  // the ids are written as four hex digits each.
  const std::vector<Case> cases = {
      {0x04E8, 0x6860, "SAMSUNG_Android", "SAMSUNG", "SAMSUNG_Android"},
      {0x18D1, 0x4EE7, "Pixel 7", "Google", "Google Pixel 7"},
      {0x18D1, 0x4EE7, "  Pixel 7 \t", std::nullopt, "Google Pixel 7"},
      {0x2717, 0xFF48, std::nullopt, std::nullopt, "Xiaomi \u00B7 FF48"},
      {0x2717, 0xFF48, "   ", "", "Xiaomi \u00B7 FF48"},
      {0x1234, 0x5678, std::nullopt, std::nullopt, "USB 1234:5678"},
      {0x1234, 0x00ab, std::nullopt, "  Acme Corp ", "Acme Corp"},
      {0x1234, 0x5678, "Widget", "Acme", "Widget"},
      {0x2970, 0x2001, "V2145", std::nullopt, "vivo V2145"},
      {0x22D9, 0x2765, "oppo reno", std::nullopt, "oppo reno"},
      {0x0E8D, 0x2008, std::nullopt, std::nullopt, "HTC \u00B7 2008"},
      {0x8087, 0x0026, "AX201 Bluetooth", std::nullopt, "Intel AX201 Bluetooth"},
  };
  for (const Case& c : cases) {
    auto d = device("bus-001/addr-001", c.vid, c.pid, UsbCapability::Other, c.product, c.manufacturer);
    // The ids in the failure text are decimal, so 0x1234:0x5678 appears as 4660:22136.
    EXPECT_EQ(display_name(d), c.name) << c.vid << ":" << c.pid;
  }
  EXPECT_EQ(vendor_name(0x339B), "Honor");
  // A vendor that is not in the table gives no value instead of an empty name; the bridge with
  // this id is therefore called "USB 303A:1001" in the next test.
  EXPECT_EQ(vendor_name(0x303A), std::nullopt);
}

TEST(DeviceSnapshot, OneEnumerationBecomesTheSnapshotInItsDeclaredOrder) {
  // Phone A (a candidate, first on the bus) and phone B (in accessory mode), two bridges and a keyboard.
  const Devices devices = std::vector<UsbDeviceInfo>{
      device("bus-001/addr-004/port-1", 0x18D1, 0x4EE7, UsbCapability::AndroidCandidate, "Pixel 7", "Google",
             {iface(0, 0xFF), iface(1, 0x06), iface(1, 0x06, 1)}),
      device("bus-001/addr-005/port-2", 0x1A86, 0x7523, UsbCapability::Esp32Bridge, "USB Serial"),
      device("bus-002/addr-003", 0x046D, 0xC52B, UsbCapability::Other, "USB Receiver", "Logitech",
             {iface(0, 0x03), iface(1, 0x01), iface(2, 0x03)}),
      device("bus-001/addr-009/port-3", 0x18D1, 0x2D01, UsbCapability::AoaAccessory, std::nullopt, "  ",
             {iface(0, 0x02), iface(1, 0x0A)}),
      device("bus-001/addr-010/port-4", 0x303A, 0x1001, UsbCapability::Esp32Bridge),
  };
  // The answer needs_install must make serialDriverOk false for the 1A86:7523 bridge alone. The
  // 303A:1001 bridge is native USB and stays true.
  Ch340Answer ch340{ch340::Ch340Status::needs_install};
  const DeviceSnapshot snapshot = snapshot_from(devices, false, ch340.check());
  EXPECT_EQ(ch340.calls, 1);
  // The whole text is compared, so key order counts too. The accessory is listed before the
  // candidate although the bus has it later, and it becomes the primary. Its blank manufacturer is
  // kept raw in the JSON but ignored for the name. Both alternate settings of interface 1 appear,
  // and class 6 is recommended over the class 255 interface that comes first. The receiver has
  // three interfaces but the classes [3,1], as repeats are dropped in order of appearance.
  EXPECT_EQ(write_snapshot(snapshot),
            R"({"state":"ready","phones":[)"
            R"({"platformId":"bus-001/addr-009/port-3","vid":6353,"pid":11521,"name":"Google · 2D01",)"
            R"("manufacturer":"  ","product":null,"serial":null,"state":"ready","interfaces":[)"
            R"({"interfaceNumber":0,"class":2,"subclass":0,"protocol":0,"hardwareId":"USB\\VID_18D1&PID_4EE7&MI_00",)"
            R"("currentDriver":null,"recommendation":"locked"},)"
            R"({"interfaceNumber":1,"class":10,"subclass":0,"protocol":0,"hardwareId":"USB\\VID_18D1&PID_4EE7&MI_01",)"
            R"("currentDriver":null,"recommendation":"locked"}],"recommendedInterface":null},)"
            R"({"platformId":"bus-001/addr-004/port-1","vid":6353,"pid":20199,"name":"Google Pixel 7",)"
            R"("manufacturer":"Google","product":"Pixel 7","serial":null,"state":"unactivated","interfaces":[)"
            R"({"interfaceNumber":0,"class":255,"subclass":0,"protocol":0,"hardwareId":"USB\\VID_18D1&PID_4EE7&MI_00",)"
            R"("currentDriver":null,"recommendation":"optional"},)"
            R"({"interfaceNumber":1,"class":6,"subclass":0,"protocol":0,"hardwareId":"USB\\VID_18D1&PID_4EE7&MI_01",)"
            R"("currentDriver":null,"recommendation":"recommended"},)"
            R"({"interfaceNumber":1,"class":6,"subclass":0,"protocol":0,"hardwareId":"USB\\VID_18D1&PID_4EE7&MI_01",)"
            R"("currentDriver":null,"recommendation":"recommended"}],"recommendedInterface":1}],)"
            R"("bridges":[)"
            R"({"platformId":"bus-001/addr-005/port-2","vid":6790,"pid":29987,"name":"USB Serial",)"
            R"("role":"serial_uart","serialDriverOk":false},)"
            R"({"platformId":"bus-001/addr-010/port-4","vid":12346,"pid":4097,"name":"USB 303A:1001",)"
            R"("role":"native_usb","serialDriverOk":true}],)"
            R"("others":[{"platformId":"bus-002/addr-003","vid":1133,"pid":50475,"name":"Logitech USB Receiver",)"
            R"("manufacturer":"Logitech","interfaceCount":3,"interfaceClasses":[3,1]}],)"
            R"("primaryPlatformId":"bus-001/addr-009/port-3","deviceCount":5,"phoneCount":2})");
  // The signature holds the overall state, each phone's id and state, each bridge's id and driver
  // flag, and the ids of the other devices. Names and product strings are left out, so a change in
  // them alone does not count as a change for the monitor.
  EXPECT_EQ(signature(snapshot), "Ready|p:bus-001/addr-009/port-3:Ready|p:bus-001/addr-004/port-1:Unactivated"
                                 "|b:bus-001/addr-005/port-2:false|b:bus-001/addr-010/port-4:true|o:bus-002/addr-003");
}

TEST(DeviceSnapshot, StateRecommendationAndTheCh340CheckOnlyForAdapters) {
  // A phone that still has to be switched into accessory mode; by default it has no interfaces and
  // so nothing to recommend.
  const auto candidate = [](std::string id, std::vector<UsbInterfaceInfo> interfaces = {}) {
    return device(std::move(id), 0x12D1, 0x107E, UsbCapability::AndroidCandidate, "P30", std::nullopt,
                  std::move(interfaces));
  };
  const auto accessory = device("bus-001/addr-020", 0x18D1, 0x2D00, UsbCapability::AoaAccessory);
  // This bridge needs no CH340 driver, so its presence alone must not trigger the check.
  const auto native_bridge = device("bus-001/addr-030", 0x303A, 0x1001, UsbCapability::Esp32Bridge);
  struct Case {
    const char* name;
    std::vector<UsbDeviceInfo> devices;
    bool running;
    std::string state;
    std::optional<std::uint8_t> recommended;  // of the first phone
  };
  // Without a phone the state is disconnected even while a session runs. With a phone, a running
  // session wins over everything else, then an accessory gives ready, and a candidate alone gives
  // unactivated. Of the interfaces 0 (class 08), 3 and 4 (both class FF), number 3 is recommended
  // as the first that fits; class 08 alone yields no recommendation.
  const std::vector<Case> cases = {
      {"nothing", {}, false, "disconnected", std::nullopt},
      {"a session but no phone", {native_bridge}, true, "disconnected", std::nullopt},
      {"a candidate", {candidate("a", {iface(0, 0x08), iface(3, 0xFF), iface(4, 0xFF)})}, false, "unactivated", 3},
      {"only unknown classes", {candidate("a", {iface(0, 0x08)})}, false, "unactivated", std::nullopt},
      {"an accessory", {candidate("a"), accessory}, false, "ready", std::nullopt},
      {"a session with a phone", {candidate("a", {iface(2, 0x06)})}, true, "running", 2},
  };
  for (const Case& c : cases) {
    // A fresh counter for each case, so a call made in one cannot show up in the next.
    Ch340Answer ch340;
    const DeviceSnapshot snapshot = snapshot_from(Devices(c.devices), c.running, ch340.check());
    EXPECT_EQ(state_text(snapshot.state), c.state) << c.name;
    EXPECT_EQ(ch340.calls, 0) << c.name;
    // The two disconnected cases have no phone, and front() on an empty vector is undefined
    // behaviour. In the accessory case the front phone is the accessory, not the candidate listed
    // before it, hence no recommended interface.
    if (!snapshot.phones.empty()) {
      EXPECT_EQ(snapshot.phones.front().recommended_interface, c.recommended) << c.name;
    }
  }

  // Every CH340 adapter takes the one answer.
  Ch340Answer ch340{ch340::Ch340Status::ok};
  const auto adapter = [](std::string id) { return device(std::move(id), 0x1A86, 0x7523, UsbCapability::Esp32Bridge); };
  // The native bridge sits between the two adapters, so the check is needed for the first and the
  // last entry, yet it may run just once.
  const auto snapshot = snapshot_from(Devices({adapter("x"), native_bridge, adapter("y")}), false, ch340.check());
  EXPECT_EQ(ch340.calls, 1);
  for (const auto& bridge : snapshot.bridges) EXPECT_TRUE(bridge.serial_driver_ok) << bridge.platform_id;
  // Bridges keep the order of the bus, so index 0 is adapter "x" and index 1 the native bridge.
  EXPECT_EQ(snapshot.bridges[0].role, "serial_uart");
  EXPECT_EQ(snapshot.bridges[1].role, "native_usb");
}

TEST(DeviceSnapshot, FromTheFakeBusAndAnEnumerationFailure) {
  tovix::pal::fake::FakeUsb usb;
  // The candidate is listed first and the accessory second, so finding the ready phone at index 0
  // shows that the order was changed. Both have the serial S1.
  usb.backend.devices = {tovix::pal::fake::fake_phone(14, 0x4EE7, u"S1"),
                         tovix::pal::fake::fake_phone(15, 0x2D01, u"S1")};
  Ch340Answer ch340;
  // Here the snapshot enumerates through the fake's environment itself, whereas the tests above
  // hand over a finished list.
  const DeviceSnapshot snapshot = build_snapshot(false, usb.env, ch340.check());
  ASSERT_EQ(snapshot.phones.size(), 2u);
  EXPECT_TRUE(snapshot.phones[0].ready);
  EXPECT_EQ(snapshot.phones[0].name, "Google FakePhone");
  EXPECT_EQ(snapshot.phones[1].serial, "S1");
  EXPECT_EQ(snapshot.state, DeviceState::Ready);

  usb.backend.list_error = -1;  // LIBUSB_ERROR_IO
  // A failed enumeration yields the empty snapshot instead of an error. The session flag is true
  // here and the state is still disconnected, because no phone is left to run it on.
  EXPECT_EQ(write_snapshot(build_snapshot(true, usb.env, ch340.check())),
            R"({"state":"disconnected","phones":[],"bridges":[],"others":[],"primaryPlatformId":null,)"
            R"("deviceCount":0,"phoneCount":0})");
  // The counter covers both builds: neither the two phones nor the failed listing gave a reason to
  // ask about the driver.
  EXPECT_EQ(ch340.calls, 0);
}

// The bus as the monitor's builder sees it, changed by the test between passes.
struct Bus {
  // Guards the fields below, because a started monitor calls the builder and the emitter while the
  // test changes the devices and reads what was sent.
  std::mutex bus_mutex;
  std::condition_variable emitted;
  std::vector<UsbDeviceInfo> devices;
  int builds = 0;
  std::vector<std::string> sent;
  // Set before the first pass; the emitter then reports an error for each payload but still
  // records it.
  bool emit_fails = false;

  void set(std::vector<UsbDeviceInfo> now) {
    std::lock_guard lock(bus_mutex);
    devices = std::move(now);
  }
  // Both functions keep a pointer to this Bus, so it must outlive the monitor. The tests declare
  // the Bus first, which makes it the later of the two to be destroyed. A null clock or a null
  // running flag is passed on as it is.
  DeviceMonitor::Deps deps(std::shared_ptr<const tovix::Clock> clock, std::shared_ptr<std::atomic<bool>> running) {
    return {[this](bool is_running) {
              std::lock_guard lock(bus_mutex);
              ++builds;
              // The CH340 answer is fixed, so a driver change can never be the cause of an
              // emission in these tests.
              return snapshot_from(Devices(devices), is_running, [] { return ch340::Ch340Status::ok; });
            },
            [this](std::string payload) -> tovix::Result<void> {
              std::lock_guard lock(bus_mutex);
              // The payload is recorded before the failure is returned, so sent counts attempts
              // and not deliveries.
              sent.push_back(std::move(payload));
              emitted.notify_all();
              if (emit_fails) return tovix::fail("window_gone", "no window");
              return {};
            },
            std::move(running), std::move(clock)};
  }
  std::size_t sent_count() {
    std::lock_guard lock(bus_mutex);
    return sent.size();
  }
  bool wait_sent(std::size_t n) {
    std::unique_lock lock(bus_mutex);
    // The predicate is checked before waiting, so a payload sent earlier is not missed. After ten
    // seconds without enough payloads the result is false, and the test fails instead of hanging.
    return emitted.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= n; });
  }
};

TEST(DeviceMonitor, EmitsTheFirstPassAndThenOnlyChangesOfTheSignatureEveryTwoSeconds) {
  // The address is the same for each product string, so two such phones differ in their names but
  // not in their signatures.
  const auto phone = [](std::string product) {
    return device("bus-001/addr-014/port-3.2", 0x18D1, 0x4EE7, UsbCapability::AndroidCandidate, product);
  };
  Bus bus;
  bus.set({phone("Pixel 7")});
  auto clock = std::make_shared<tovix::FakeClock>();
  auto running = std::make_shared<std::atomic<bool>>(false);
  DeviceMonitor monitor(bus.deps(clock, running));
  ASSERT_TRUE(monitor.start());

  // Reaching the first wait means that the first pass is over, so the count below needs no
  // sleeping or polling.
  ASSERT_TRUE(clock->reached_wait(1));
  EXPECT_EQ(bus.sent_count(), 1u) << "the first pass always emits";
  // There is no bridge on this bus, so the snapshot can be built with an empty check.
  EXPECT_EQ(bus.sent[0], write_snapshot(snapshot_from(Devices({phone("Pixel 7")}), false, {})));

  struct Step {
    const char* name;
    std::function<void()> change;
    // The total since the start, not the number sent by this step.
    std::size_t sent_after;
  };
  // The new product string leaves the signature alone, so the total stays 1. The accessory has
  // another address and state (2), the session turns the state to Running (3), and the empty bus
  // makes it Disconnected although the running flag is still set (4).
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, 1},
      {"only the product string changed", [&] { bus.set({phone("Pixel 7 Pro")}); }, 1},
      {"switched into accessory mode (new address)",
       [&] { bus.set({device("bus-001/addr-015/port-3.2", 0x18D1, 0x2D01, UsbCapability::AoaAccessory)}); }, 2},
      {"a session started", [&] { *running = true; }, 3},
      {"unplugged", [&] { bus.set({}); }, 4},
  };
  // The first pass is already counted; the five steps bring this to 6.
  std::size_t pass = 1;
  for (const Step& step : steps) {
    // The change is made while the monitor waits, so the next pass is the one that sees it. Only
    // then is the clock moved, by 1999 + 1 = 2000 ms, the full period.
    step.change();
    clock->advance(std::chrono::milliseconds(1999));
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(clock->reached_wait(++pass)) << step.name;
    EXPECT_EQ(bus.sent_count(), step.sent_after) << step.name;
  }
  // Index 2 is the third payload, sent by the step that started the session.
  EXPECT_NE(bus.sent[2].find(R"("state":"running")"), std::string::npos);
  monitor.stop();  // cuts the pending wait short
  for (auto wait : clock->waits()) EXPECT_EQ(wait, std::chrono::milliseconds(2000));
  // Six passes in total: the first and one for each step. More would mean that the monitor woke
  // before its period was over or ran another pass while stopping.
  EXPECT_EQ(bus.builds, static_cast<int>(pass));
}

TEST(DeviceMonitor, AFailedEmissionStillAdvancesTheSignatureAndStopEndsARealWait) {
  Bus bus;
  bus.emit_fails = true;
  DeviceMonitor monitor(bus.deps(std::make_shared<tovix::FakeClock>(), nullptr));
  // The monitor is not started here; pass() runs directly on the test's thread. It returns true
  // because there was something new to send, even though the emitter then failed. An empty bus
  // counts as new on the first pass.
  EXPECT_TRUE(monitor.pass());
  EXPECT_FALSE(monitor.pass()) << "the same snapshot is not sent again";
  bus.set({device("bus-001/addr-002", 0x1234, 0x5678, UsbCapability::Other)});
  EXPECT_TRUE(monitor.pass());
  // Both failed attempts are in the count, and the unchanged pass between them added none.
  EXPECT_EQ(bus.sent_count(), 2u);

  // A stop does not wait out the two seconds: on a clock that never moves, only the stop can end the wait, so a
  // stop that waited for the period would never return.
  Bus held_bus;
  auto held_clock = std::make_shared<tovix::FakeClock>();
  DeviceMonitor held(held_bus.deps(held_clock, nullptr));
  ASSERT_TRUE(held.start());
  ASSERT_TRUE(held_clock->reached_wait(1));
  // The stop runs on a thread of its own so that the test can put a limit on it. Called directly,
  // a stop that never returned would block the test for good.
  auto stopping = std::async(std::launch::async, [&] { held.stop(); });
  const bool stopped = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!stopped) held_clock->advance(std::chrono::milliseconds(2000));  // lets the test end all the same
  stopping.wait();
  EXPECT_TRUE(stopped) << "the stop waited for the period";

  // Without a clock of its own it runs on the machine's: its first pass is emitted and a stop ends it.
  Bus steady_bus;
  DeviceMonitor steady(steady_bus.deps(nullptr, nullptr));
  ASSERT_TRUE(steady.start());
  // There is no fake clock to synchronise on, so the test waits for the payload itself.
  ASSERT_TRUE(steady_bus.wait_sent(1));
  steady.stop();
  steady.stop();  // a second stop is harmless
}

// The command on the managed USB handle and the monitor of the program, as a page sees them.
TEST(DeviceSnapshotCommand, ThePageGetsTheSnapshotAndTheMonitorsFirstEvent) {
  testing::TempDir dir;
  AppStates app = testing::make_app_states(dir.path());
  // Declared before the shell, because the handle given to the app points at this object's
  // environment and must stay valid until the shell is gone.
  tovix::pal::fake::FakeUsb usb;
  usb.backend.devices = {tovix::pal::fake::fake_phone(14, 0x4EE7, u"S1")};
  app.usb.usb_handle = std::make_shared<LibusbBackend>(LibusbBackend{&usb.env});
  // The session flag is copied out now, since app is moved into the shell's state below and the
  // monitor needs the same flag later.
  auto running = app.usb.hid_session_running;
  tovix::shell::testing::RunningShell shell{[&](tovix::shell::Shell& s) {
    // A failed ASSERT leaves only this lambda, not the test; the command handler would then not be
    // registered.
    ASSERT_TRUE(manage_states(s.states(), std::move(app)));
    s.on_command(invoke_handler);
  }};
  auto page = tovix::shell::testing::PageClient::page(shell);
  page->send(testing::request(1, "device_snapshot", "{}"));
  const auto reply = nlohmann::ordered_json::parse(page->read());
  ASSERT_EQ(reply.at("ok"), true) << reply.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.at("result").items()) keys.push_back(key);
  // The reply was parsed into ordered_json, so this compares the order in which the keys were
  // written as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "phones", "bridges", "others", "primaryPlatformId", "deviceCount",
                                            "phoneCount"}));
  EXPECT_EQ(reply.at("result").at("phoneCount"), 1);
  EXPECT_EQ(reply.at("result").at("phones").at(0).at("serial"), "S1");

  // The monitor looks at this machine's USB.
  auto monitor = start_device_monitor(shell.shell(), running);
  // The reply was the only message before this one, so the next read is the monitor's first event.
  const auto event = nlohmann::ordered_json::parse(page->read());
  EXPECT_EQ(event.at("event"), "tovix://device");
  // The number depends on the machine, so it is compared with a second enumeration made with the
  // default environment instead of a constant.
  EXPECT_EQ(event.at("payload").at("deviceCount"), build_snapshot(false).device_count);
  monitor->stop();
}

}  // namespace
}  // namespace tovix_lib::device
