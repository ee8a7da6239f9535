#pragma once
// A scripted USB bus for tests (the fake backend of the accessory layer): devices given as data, every control transfer recorded with the fake
// time it was sent at, and any libusb failure (an open refused for access, a stall, a vanished device)
// at the test's command. Time is a FakeClock: sleeps move it forward.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/fake_clock.hpp"
#include "tovix/pal/device_names.hpp"
#include "tovix/pal/usb_backend.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_env.hpp"

namespace tovix::pal::fake {

using tovix::FakeClock;

struct SetupPacket {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  std::vector<std::uint8_t> data{};  // OUT data as sent
  Clock::time_point at{};
  std::string platform_id{};  // of the device it went to
  std::uint32_t timeout_ms = 0;

  bool operator==(const SetupPacket& o) const {
    return request_type == o.request_type && request == o.request && value == o.value && index == o.index &&
           length == o.length && data == o.data;
  }
};

// The answer to one control transfer: bytes for the IN buffer, or a libusb code. For OUT requests
// `count` says how many bytes were taken (all of them when unset).
struct ControlAnswer {
  int code = 0;  // negative: fail with this libusb code
  std::vector<std::uint8_t> in{};
  std::optional<int> count{};
};

struct FakeUsbDevice {
  std::uint8_t bus = 1;
  std::uint8_t address = 1;
  std::vector<std::uint8_t> ports;
  std::optional<RawDeviceDescriptor> descriptor = RawDeviceDescriptor{};              // nullopt: unreadable
  std::optional<std::vector<RawInterface>> interfaces = std::vector<RawInterface>{};  // nullopt: unreadable
  int open_error = 0;  // libusb_open fails with this code when non-zero
  // String descriptors by index (0 is the language list); missing ones stall.
  std::map<std::uint8_t, std::vector<std::uint8_t>> strings;
  // Answers every request that is not a GET_DESCRIPTOR for a string; unset: OUT taken whole, IN empty.
  std::function<ControlAnswer(const SetupPacket&)> on_control;
  // Answers bulk transfers: a libusb code, with `transferred` set; unset: everything moves.
  std::function<int(std::uint8_t endpoint, std::span<std::uint8_t> data, int& transferred)> on_bulk;
  // How long every transfer takes on the fake clock.
  std::chrono::microseconds transfer_time{0};
  // Wraps the handle an open gives, for a test that puts a device of its own behaviour around the script.
  std::function<std::unique_ptr<RawHandle>(std::unique_ptr<RawHandle>)> on_open;

  std::string platform_id() const;
};

// A string descriptor as a device sends it: length, type 3, UTF-16LE text.
std::vector<std::uint8_t> string_descriptor(std::u16string_view text);
std::vector<std::uint8_t> language_list(std::uint16_t language = 0x0409);
// A phone's descriptor strings: languages, manufacturer 1, product 2 and, when given, serial 3.
std::map<std::uint8_t, std::vector<std::uint8_t>> phone_strings(std::u16string_view manufacturer,
                                                                std::u16string_view product,
                                                                std::optional<std::u16string_view> serial);

class FakeUsbBackend final : public UsbBackend {
 public:
  explicit FakeUsbBackend(FakeClock& clock) : clock_(clock) {}

  std::expected<std::unique_ptr<RawDeviceList>, int> device_list() override;

  // Every control transfer sent to any device, in order, string reads included.
  std::vector<SetupPacket> requests;
  // The same without the GET_DESCRIPTOR string reads of enumeration.
  std::vector<SetupPacket> vendor_requests() const;

  std::vector<FakeUsbDevice> devices;  // what the next device list shows
  int list_error = 0;                  // device_list fails with this code when non-zero
  int lists = 0;                       // device lists handed out
  int bulk_transfers = 0;
  // Runs before each device list is taken, so a test can change the bus between polls.
  std::function<void(FakeUsbBackend&)> before_list;

  FakeClock& clock() { return clock_; }

 private:
  FakeClock& clock_;
};

// A UsbEnv over a fake bus, no device-store names, and fake time.
struct FakeUsb {
  FakeClock clock;
  FakeUsbBackend backend{clock};
  NoDeviceNames names;
  UsbEnv env{backend, names, clock};
};

// A phone on the fake bus: vendor 0x18D1 at bus 1, ports 3.2, one vendor interface, strings
// "Fakemaker"/"FakePhone" and the serial when given.
FakeUsbDevice fake_phone(std::uint8_t address, std::uint16_t pid, std::optional<std::u16string_view> serial);

// A phone that speaks the accessory protocol: it answers get_protocol with `protocol`, takes the strings,
// and after START leaves the bus for `away` device lists, then shows `comeback` (by default itself as
// accessory 0x2D01 at address 15 with the same serial). Requests in `fail` (request * 0x10000 + index)
// fail with their libusb code.
class ScriptedPhone {
  // The bus keeps the phone's callbacks after the object is gone, so they share the script, not the object.
  struct Script {
    bool started = false;
    int away = 2;
    std::map<int, int> fail;
    std::vector<FakeUsbDevice> comeback;
  };
  std::shared_ptr<Script> script_ = std::make_shared<Script>();

 public:
  explicit ScriptedPhone(FakeUsb& usb, std::uint16_t protocol = 2, std::optional<std::u16string_view> serial = u"SER1");
  ScriptedPhone(const ScriptedPhone&) = delete;
  ScriptedPhone& operator=(const ScriptedPhone&) = delete;

  static constexpr const char* kPlatformId = "bus-001/addr-014/port-3.2";
  // The identity the phone has before activation.
  UsbDeviceId identity() const;

  bool& started = script_->started;
  int& away = script_->away;
  std::map<int, int>& fail = script_->fail;
  std::vector<FakeUsbDevice>& comeback = script_->comeback;

 private:
  std::optional<std::string> serial_;
};

}  // namespace tovix::pal::fake
