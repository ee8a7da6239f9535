/*
 * Turns one USB enumeration into a snapshot of phones, bridge boards and other devices, and writes
 * it as JSON. A command handler builds one on request, while a monitor thread builds one per
 * period and emits it only when a short text signature differs from the previous one. Both go
 * through the same build_snapshot, where a process-wide mutex lets one enumeration run at a time.
 * A failed enumeration becomes an empty snapshot rather than an error, so both paths still have
 * something to send.
 */
#include "device/device_snapshot.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "command/command_args.hpp"
#include "device/libusb_backend.hpp"
#include "device/usb_state.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::device {
namespace {

constexpr const char* kDeviceSnapshotLogTarget = "tovix_lib::device";

using tovix::pal::UsbCapability;
using tovix::pal::UsbDeviceInfo;

struct Vendor {
  std::uint16_t vid;
  std::string_view name;
};
// The size must match the number of rows: with fewer rows the rest would be vid 0 with an empty
// name, and vendor_name(0) would then find a vendor. Several ids may share one name.
constexpr std::array<Vendor, 24> kVendors{{
    {0x045E, "Microsoft"}, {0x046D, "Logitech"}, {0x0489, "Foxconn"}, {0x04E8, "Samsung"}, {0x05AC, "Apple"},
    {0x05C6, "Qualcomm"},  {0x0BB4, "HTC"},      {0x0E8D, "HTC"},     {0x1004, "LG"},      {0x12D1, "Huawei"},
    {0x1532, "Razer"},     {0x18A5, "Verbatim"}, {0x18D1, "Google"},  {0x19D2, "ZTE"},     {0x1F3A, "Allwinner"},
    {0x22B8, "Motorola"},  {0x22D9, "OPPO"},     {0x2717, "Xiaomi"},  {0x2718, "Xiaomi"},  {0x2970, "vivo"},
    {0x2A45, "Meizu"},     {0x2A70, "OnePlus"},  {0x339B, "Honor"},   {0x8087, "Intel"},
}};

// A bridge with this vendor id gets the role "serial_uart" and depends on the CH340 check; a
// bridge with another id is "native_usb".
constexpr std::uint16_t kWchVendorId = 0x1A86;

using tovix::ascii::lower;
using tovix::ascii::trim;

// The trimmed text when there is one that is not empty.
std::optional<std::string_view> present(const std::optional<std::string>& text) {
  // Text of blanks alone counts as missing, so callers fall through to their next choice. The
  // result is a view into the caller's string and must be copied before that string goes away.
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

PhoneEntry phone_entry(const UsbDeviceInfo& device) {
  PhoneEntry phone{device.platform_id,
                   device.vid,
                   device.pid,
                   display_name(device),
                   device.manufacturer,
                   device.product,
                   device.serial,
                   device.capability == UsbCapability::AoaAccessory,
                   {},
                   std::nullopt};
  // The interfaces are filled in before a recommended one is chosen, because the choice below
  // reads their recommendation texts.
  for (const auto& iface : device.interfaces) {
    phone.interfaces.push_back({iface.interface_number, iface.class_code, iface.subclass, iface.protocol,
                                iface.hardware_id, iface.current_driver,
                                std::string(recommendation(iface.class_code))});
  }
  // The outer loop runs over preference, not over interfaces, so a "recommended" interface wins
  // wherever it stands. With interface 0 of class 0xFF and interface 1 of class 0x06 the result is
  // 1. With neither kind present the field stays empty.
  for (std::string_view wanted : {"recommended", "optional"}) {
    auto it = std::find_if(phone.interfaces.begin(), phone.interfaces.end(),
                           [&](const PhoneInterface& i) { return i.recommendation == wanted; });
    if (it != phone.interfaces.end()) {
      phone.recommended_interface = it->interface_number;
      break;
    }
  }
  return phone;
}

OtherEntry other_entry(const UsbDeviceInfo& device) {
  OtherEntry other{device.platform_id, device.vid, device.pid, display_name(device), std::nullopt, 0, {}};
  // The trimmed text only decides whether there is a manufacturer; the stored string keeps its
  // surrounding blanks.
  if (present(device.manufacturer)) other.manufacturer = device.manufacturer;
  // Counts all interfaces, while the class list below drops repeats: classes 03, 03, 08 give a
  // count of 3 and the list 03, 08.
  other.interface_count = device.interfaces.size();
  for (const auto& iface : device.interfaces) {
    auto& classes = other.interface_classes;
    if (std::find(classes.begin(), classes.end(), iface.class_code) == classes.end())
      classes.push_back(iface.class_code);
  }
  return other;
}

}  // namespace

std::string_view state_text(DeviceState state) {
  switch (state) {
    case DeviceState::Unactivated:
      return "unactivated";
    case DeviceState::Ready:
      return "ready";
    case DeviceState::Running:
      return "running";
    case DeviceState::Disconnected:
      // Leaves the switch for the shared return below, which also gives a value outside the
      // enumeration a defined text.
      break;
  }
  return "disconnected";
}

// The returned view points at a string literal, so it stays valid for the whole run.
std::optional<std::string_view> vendor_name(std::uint16_t vid) {
  for (const Vendor& vendor : kVendors) {
    if (vendor.vid == vid) return vendor.name;
  }
  return std::nullopt;
}

// Falls back from product to manufacturer to vendor name to bare ids. Product "Pixel 7" under
// 0x18D1 becomes "Google Pixel 7", but "SAMSUNG_Android" under 0x04E8 stays as it is, because the
// comparison ignores case and already finds "samsung" in it.
std::string display_name(const UsbDeviceInfo& device) {
  const auto vendor = vendor_name(device.vid);
  if (auto product = present(device.product)) {
    if (vendor && lower(*product).find(lower(*vendor)) == std::string::npos)
      return fmt::format("{} {}", *vendor, *product);
    return std::string(*product);
  }
  if (auto manufacturer = present(device.manufacturer)) return std::string(*manufacturer);
  if (vendor) return fmt::format("{} \u00B7 {:04X}", *vendor, device.pid);
  return fmt::format("USB {:04X}:{:04X}", device.vid, device.pid);
}

// phone_entry compares these texts literally when it picks an interface, so a changed word must
// change there too.
std::string_view recommendation(std::uint8_t interface_class) {
  switch (interface_class) {
    case 0x06:
      return "recommended";
    case 0xFF:
      return "optional";
    case 0x02:
    case 0x0A:
      return "locked";
    default:
      return "unknown";
  }
}

DeviceSnapshot snapshot_from(const std::expected<std::vector<UsbDeviceInfo>, tovix::pal::UsbError>& devices,
                             bool running, const Ch340Check& ch340) {
  DeviceSnapshot snapshot;
  if (!devices) {
    tovix::log::emit(kDeviceSnapshotLogTarget, tovix::log::Level::warn,
                     "device enumeration failed: " + tovix::pal::display_text(devices.error()), {});
    // The state stays Disconnected here even when a session is running.
    return snapshot;
  }
  for (const UsbDeviceInfo& device : *devices) {
    switch (device.capability) {
      case UsbCapability::AoaAccessory:
      case UsbCapability::AndroidCandidate:
        snapshot.phones.push_back(phone_entry(device));
        break;
      case UsbCapability::Esp32Bridge:
        // The driver flag starts as true and is revised below for "serial_uart" bridges alone, so
        // a "native_usb" bridge keeps true.
        snapshot.bridges.push_back({device.platform_id, device.vid, device.pid, display_name(device),
                                    device.vid == kWchVendorId ? "serial_uart" : "native_usb", true});
        break;
      case UsbCapability::Other:
        snapshot.others.push_back(other_entry(device));
        break;
    }
  }
  // Ready phones first; within each group the phones keep their enumeration order. (Two passes rather than
  // std::stable_partition, whose buffer clang reports as deprecated in libstdc++ 12.)
  std::vector<PhoneEntry> ordered;
  ordered.reserve(snapshot.phones.size());
  // Moving an entry leaves its ready flag as it was, so an entry taken in the first pass is not
  // taken again in the second.
  for (bool ready : {true, false}) {
    for (auto& phone : snapshot.phones) {
      if (phone.ready == ready) ordered.push_back(std::move(phone));
    }
  }
  snapshot.phones = std::move(ordered);
  // Relies on the order made above: the front phone is ready exactly when some phone is. An
  // unactivated A followed by a ready B becomes B, A, so B is the primary phone and the state is
  // Ready. A running session overrides both phone states.
  if (!snapshot.phones.empty()) {
    snapshot.primary_platform_id = snapshot.phones.front().platform_id;
    if (running)
      snapshot.state = DeviceState::Running;
    else
      snapshot.state = snapshot.phones.front().ready ? DeviceState::Ready : DeviceState::Unactivated;
  }
  const bool any_uart = std::any_of(snapshot.bridges.begin(), snapshot.bridges.end(),
                                    [](const BridgeEntry& b) { return b.role == "serial_uart"; });
  if (any_uart) {
    // An empty check function counts as a driver that does not work. One answer serves all the
    // serial bridges.
    const bool driver_ok = ch340 && ch340() == ch340::Ch340Status::ok;
    for (auto& bridge : snapshot.bridges) {
      if (bridge.role == "serial_uart") bridge.serial_driver_ok = driver_ok;
    }
  }
  snapshot.device_count = devices->size();
  snapshot.phone_count = snapshot.phones.size();
  return snapshot;
}

DeviceSnapshot build_snapshot(bool running, tovix::pal::UsbEnv& env, const Ch340Check& ch340) {
  // The monitor and the page's own snapshot request take turns: each opens every device to read its strings, and
  // two walks at once only open the same devices twice.
  static std::mutex walking;
  // Held until the snapshot is complete, so the CH340 check also runs under this lock.
  std::lock_guard lock(walking);
  return snapshot_from(tovix::pal::libusb_impl::enumerate_devices(env), running, ch340);
}

DeviceSnapshot build_snapshot(bool running) {
  return build_snapshot(running, tovix::pal::system_usb_env(), [] { return ch340::detect(); });
}

std::string write_snapshot(const DeviceSnapshot& snapshot) { return tovix::json::to_text(snapshot); }

std::string signature(const DeviceSnapshot& snapshot) {
  // Indexed by the numeric value of DeviceState, so the names must stay in the order in which the
  // enumeration declares its values.
  static constexpr std::array<std::string_view, 4> kStateNames = {"Disconnected", "Unactivated", "Ready", "Running"};
  // One ready phone "A" and one other device "B" give "Ready|p:A:Ready|o:B". List order counts, so
  // the same devices enumerated in another order give a different signature.
  std::string out(kStateNames[static_cast<std::size_t>(snapshot.state)]);
  for (const auto& phone : snapshot.phones)
    out += fmt::format("|p:{}:{}", phone.platform_id, phone.ready ? "Ready" : "Unactivated");
  for (const auto& bridge : snapshot.bridges)
    out += fmt::format("|b:{}:{}", bridge.platform_id, bridge.serial_driver_ok ? "true" : "false");
  for (const auto& other : snapshot.others) out += fmt::format("|o:{}", other.platform_id);
  return out;
}

// Fills in the empty dependencies once, so that pass and the thread can call build and clock
// without testing them.
DeviceMonitor::DeviceMonitor(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.build) deps_.build = [](bool running) { return build_snapshot(running); };
  if (!deps_.clock) deps_.clock = tovix::shared_system_clock();
}

DeviceMonitor::~DeviceMonitor() { stop(); }

tovix::Result<void> DeviceMonitor::start() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) return {};
  // A stop source that was once asked to stop stays that way, so each start needs a new one. The
  // thread holds its own token and does not read stop_.
  stop_ = std::stop_source();
  auto thread = tovix::start_thread(deps_.spawn, "tovix-device-mon", [this, stop = stop_.get_token()] {
    // The first pass runs at once, before any wait.
    do {
      pass();
    } while (deps_.clock->wait_for(kPeriod, stop));
  });
  // thread_ is still not joinable here, so a later start can try again.
  if (!thread) return tovix::fail("device_monitor_unavailable", thread.error().message);
  thread_ = std::move(*thread);
  return {};
}

void DeviceMonitor::stop() {
  std::lock_guard lock(thread_mutex_);
  if (!thread_.joinable()) return;
  stop_.request_stop();
  // Joining under the mutex works because pass does not take it. The build and emit functions run
  // on the monitor thread, so they must not call stop: the thread would be joining itself. After
  // the join the monitor can be started again, and last_signature_ survives, so an unchanged set
  // of devices is not emitted anew.
  thread_.join();
}

bool DeviceMonitor::pass() {
  const bool running = deps_.hid_session_running && deps_.hid_session_running->load();
  const DeviceSnapshot snapshot = deps_.build(running);
  std::string current = signature(snapshot);
  // An empty last_signature_ equals no string, which is what lets the first pass through.
  if (last_signature_ == current) return false;
  // Without an emit function a change is still recorded and reported as true.
  if (deps_.emit) {
    if (auto sent = deps_.emit(write_snapshot(snapshot)); !sent)
      tovix::log::emit(kDeviceSnapshotLogTarget, tovix::log::Level::warn,
                       "emit device event failed: " + sent.error().message, {});
  }
  last_signature_ = std::move(current);
  return true;
}

std::unique_ptr<DeviceMonitor> start_device_monitor(tovix::shell::Shell& shell,
                                                    std::shared_ptr<const std::atomic<bool>> hid_session_running) {
  DeviceMonitor::Deps deps;
  deps.emit = [&shell](const std::string& payload) { return shell.emit("tovix://device", payload); };
  deps.hid_session_running = std::move(hid_session_running);
  auto monitor = std::make_unique<DeviceMonitor>(std::move(deps));
  // A failed start is only logged. The caller still gets a monitor, one that sends no events.
  if (auto started = monitor->start(); !started)
    tovix::log::emit(kDeviceSnapshotLogTarget, tovix::log::Level::warn, "device monitor thread failed to start",
                     {{"e", started.error().message}});
  return monitor;
}

void device_snapshot(tovix::shell::Invocation call) {
  auto args = read_args(call, State<UsbState>{"state"});
  if (!args) return;
  const UsbState& usb = *std::get<0>(*args);
  // Reads the flag as the monitor's pass does, with null as no session. The monitor's last
  // signature is not touched, so a request does not hold back the next event.
  const bool running = usb.hid_session_running && usb.hid_session_running->load();
  call.reply.resolve(write_snapshot(build_snapshot(running, usb.usb_handle->usb(), [] { return ch340::detect(); })));
}

}  // namespace tovix_lib::device
