#pragma once
// What is plugged in, as the user interface shows it at all times: phones (and whether one is in accessory mode),
// ESP32 bridge boards (and whether the CH340 driver they need works), everything else, and whether a HID session
// runs. One USB enumeration becomes one DeviceSnapshot; the device monitor takes one every 2 seconds and emits
// "tovix://device" only when the snapshot's signature changes, so a steady set of devices costs no events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/ch340.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/thread_starter.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_env.hpp"
#include "tovix/pal/usb_error.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix::shell {
class Shell;
}

namespace tovix_lib::device {

enum class DeviceState {
  Disconnected,  // no phone (also while a HID session runs)
  Unactivated,   // phones, none in accessory mode, no session
  Ready,         // a phone in accessory mode, no session
  Running,       // a session runs and a phone is attached
};

// "disconnected", "unactivated", "ready", "running".
std::string_view state_text(DeviceState state);

struct PhoneInterface {
  std::uint8_t interface_number = 0;
  std::uint8_t class_code = 0;
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
  std::string hardware_id;
  std::optional<std::string> current_driver;
  std::string recommendation;
  bool operator==(const PhoneInterface&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using R = PhoneInterface;
    return tovix::json::record("PhoneInterface", field("interfaceNumber", &R::interface_number),
                               field("class", &R::class_code), field("subclass", &R::subclass),
                               field("protocol", &R::protocol), field("hardwareId", &R::hardware_id),
                               field("currentDriver", &R::current_driver), field("recommendation", &R::recommendation));
  }
};

struct PhoneEntry {
  std::string platform_id;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
  bool ready = false;  // in accessory mode: "ready", else "unactivated"
  std::vector<PhoneInterface> interfaces;
  std::optional<std::uint8_t> recommended_interface;
  bool operator==(const PhoneEntry&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using R = PhoneEntry;
    return tovix::json::record(
        "PhoneEntry", field("platformId", &R::platform_id), field("vid", &R::vid), field("pid", &R::pid),
        field("name", &R::name), field("manufacturer", &R::manufacturer), field("product", &R::product),
        field("serial", &R::serial),
        field("state", &R::ready).write_with([](auto& w, bool ready) { w.string(ready ? "ready" : "unactivated"); }),
        field("interfaces", &R::interfaces), field("recommendedInterface", &R::recommended_interface));
  }
};

struct BridgeEntry {
  std::string platform_id;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string name;
  std::string role;  // "serial_uart" (a CH340 adapter) or "native_usb"
  bool serial_driver_ok = true;
  bool operator==(const BridgeEntry&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using R = BridgeEntry;
    return tovix::json::record("BridgeEntry", field("platformId", &R::platform_id), field("vid", &R::vid),
                               field("pid", &R::pid), field("name", &R::name), field("role", &R::role),
                               field("serialDriverOk", &R::serial_driver_ok));
  }
};

struct OtherEntry {
  std::string platform_id;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string name;
  std::optional<std::string> manufacturer;  // none when empty after trimming
  std::size_t interface_count = 0;
  std::vector<std::uint8_t> interface_classes;  // distinct, in order of first appearance
  bool operator==(const OtherEntry&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using R = OtherEntry;
    return tovix::json::record("OtherEntry", field("platformId", &R::platform_id), field("vid", &R::vid),
                               field("pid", &R::pid), field("name", &R::name), field("manufacturer", &R::manufacturer),
                               field("interfaceCount", &R::interface_count),
                               field("interfaceClasses", &R::interface_classes));
  }
};

struct DeviceSnapshot {
  DeviceState state = DeviceState::Disconnected;
  std::vector<PhoneEntry> phones;  // accessory-mode phones first, otherwise in enumeration order
  std::vector<BridgeEntry> bridges;
  std::vector<OtherEntry> others;
  std::optional<std::string> primary_platform_id;
  std::size_t device_count = 0;
  std::size_t phone_count = 0;
  bool operator==(const DeviceSnapshot&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using R = DeviceSnapshot;
    return tovix::json::record("DeviceSnapshot", field("state", &R::state).write_with([](auto& w, DeviceState state) {
      w.string(state_text(state));
    }),
                               field("phones", &R::phones), field("bridges", &R::bridges), field("others", &R::others),
                               field("primaryPlatformId", &R::primary_platform_id),
                               field("deviceCount", &R::device_count), field("phoneCount", &R::phone_count));
  }
};

// The vendor's name for the vendor ids people meet on phones and PCs ("Samsung", "vivo", "OPPO", ...).
std::optional<std::string_view> vendor_name(std::uint16_t vid);

// "Google Pixel 7", "SAMSUNG_Android", "Xiaomi · FF48", "USB 1234:5678".
std::string display_name(const tovix::pal::UsbDeviceInfo& device);

// What the user interface suggests binding, by interface class: MTP "recommended", vendor "optional", CDC
// "locked", anything else "unknown".
std::string_view recommendation(std::uint8_t interface_class);

// The CH340 check; asked at most once per snapshot, and only when a CH340 bridge is attached.
using Ch340Check = std::function<ch340::Ch340Status()>;

// The snapshot of one enumeration's result; a failed enumeration gives the empty snapshot (and a warning).
DeviceSnapshot snapshot_from(const std::expected<std::vector<tovix::pal::UsbDeviceInfo>, tovix::pal::UsbError>& devices,
                             bool running, const Ch340Check& ch340);
// Enumerates and builds; never fails.
DeviceSnapshot build_snapshot(bool running, tovix::pal::UsbEnv& env, const Ch340Check& ch340);
// With the system's USB and CH340 detection.
DeviceSnapshot build_snapshot(bool running);

// The snapshot's JSON text, members in their declared order.
std::string write_snapshot(const DeviceSnapshot& snapshot);

// What the monitor compares: the state, each phone's platform id and readiness, each bridge's platform id and
// driver flag, each other device's platform id. Names, strings and interfaces take no part.
std::string signature(const DeviceSnapshot& snapshot);

class DeviceMonitor {
 public:
  static constexpr std::chrono::milliseconds kPeriod{2000};

  struct Deps {
    std::function<DeviceSnapshot(bool running)> build;                  // empty: build_snapshot(running)
    std::function<tovix::Result<void>(std::string payload_json)> emit;  // sends "tovix://device"
    std::shared_ptr<const std::atomic<bool>> hid_session_running;       // read once per pass; null reads false
    std::shared_ptr<const tovix::Clock> clock;                          // null: the system clock
    tovix::ThreadStarter spawn = {};                                    // empty: tovix::spawn_named
  };

  explicit DeviceMonitor(Deps deps);
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;
  // Stops the thread if it runs.
  ~DeviceMonitor();

  // Starts the thread "tovix-device-mon": a pass, then kPeriod, again and again. Does nothing when running. Fails
  // with "device_monitor_unavailable" (the system's text as message) when the system refuses the thread.
  tovix::Result<void> start();
  // Ends the thread (cutting its wait short) and waits for it. Does nothing when not running.
  void stop();

  // One pass: builds a snapshot and emits it when its signature differs from the last pass's (the first pass
  // always emits). The signature advances even when the emission fails. True when it emitted or tried to.
  bool pass();

 private:
  Deps deps_;
  std::optional<std::string> last_signature_;  // the monitor thread's alone
  std::mutex thread_mutex_;                    // guards the thread and its stop source
  std::stop_source stop_;
  std::thread thread_;
};

// The monitor of the program: snapshots with the system's USB, events to every window of `shell`. The caller
// keeps it and stops it before the shell goes away (its destructor also stops it).
std::unique_ptr<DeviceMonitor> start_device_monitor(tovix::shell::Shell& shell,
                                                    std::shared_ptr<const std::atomic<bool>> hid_session_running);

// Command handler: the snapshot of the managed USB handle's bus, as every USB command uses it.
void device_snapshot(tovix::shell::Invocation call);

}  // namespace tovix_lib::device
