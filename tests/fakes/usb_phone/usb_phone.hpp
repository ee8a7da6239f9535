#pragma once
// An Android phone on an emulated USB bus, for tests that run the real libusb under umockdev-wrapper. It
// behaves like the phone-side accessory driver: it answers the protocol query, takes the identification
// strings and START and then comes back as accessory 18D1:2D01 under a new address with the same serial;
// it keeps the HID devices registered on it, stalls an event for a device whose descriptor is not complete
// and a descriptor chunk at the wrong offset, and drops every HID device when it is unplugged.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovix::fakes {

struct PhoneOptions {
  std::uint16_t vid = 0x18D1;
  std::uint16_t pid = 0x4EE7;
  std::optional<std::string> serial = "FAKE0001";
  std::string manufacturer = "Fakemaker";
  std::string product = "FakePhone";
  std::uint16_t protocol = 2;  // the answer to the protocol query; 0 = no accessory support
  bool accessory = false;      // start in accessory mode (18D1:2D01 at address 15)
};

struct PhoneRequest {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  std::vector<std::uint8_t> data;  // OUT data
  std::string node;                // the device node it arrived at
  std::int64_t at_us = 0;          // wall-clock microseconds since 1970 when it arrived, for latency figures
};

struct PhoneHidDevice {
  std::uint16_t descriptor_length = 0;
  std::vector<std::uint8_t> descriptor;  // as received so far
  std::vector<std::vector<std::uint8_t>> events;
};

class UsbPhone {
 public:
  // Puts the phone on port 2 of a hub on port 3 of the root hub, on a testbed shared by the process.
  // Only valid under
  // umockdev-wrapper.
  explicit UsbPhone(PhoneOptions options = {});
  ~UsbPhone();
  UsbPhone(const UsbPhone&) = delete;
  UsbPhone& operator=(const UsbPhone&) = delete;

  static bool under_umockdev();

  static constexpr const char* kPhonePlatformId = "bus-001/addr-014/port-3.2";
  static constexpr const char* kAccessoryPlatformId = "bus-001/addr-015/port-3.2";

  // Pulls the phone off the bus: every later request fails as for a vanished device.
  void unplug();
  // Makes every later request with this bRequest stall.
  void stall(std::uint8_t request);
  // Makes the phone take every later request with this bRequest and never answer it, nor give it back when the
  // host cancels it: a transfer that does not end.
  void hold(std::uint8_t request);

  // What the phone saw and holds, read under its lock.
  std::vector<PhoneRequest> requests() const;
  std::vector<PhoneRequest> vendor_requests() const;  // without GET_DESCRIPTOR
  std::map<std::uint16_t, PhoneHidDevice> hid_devices() const;
  std::map<std::uint16_t, std::string> accessory_strings() const;
  bool in_accessory_mode() const;
  // Waits up to `ms` for the accessory to be on the bus.
  bool wait_for_accessory(int ms) const;
  // The requests after the first `seen`, waiting up to `ms` for one to arrive; empty when none came.
  std::vector<PhoneRequest> requests_after(std::size_t seen, int ms) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovix::fakes
