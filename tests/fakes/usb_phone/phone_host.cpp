// The emulated phone as a program of its own, for tests in other languages: run under umockdev's preload library,
// it puts an accessory-mode phone on the emulated bus and prints one JSON line with what a program needs to see
// that bus (its preload list and testbed folder), then one line for every HID event the phone receives, with the
// wall-clock time of its arrival in microseconds. Lines on its standard input pull the device off the bus
// ("unplug": kept, answering as a device that has gone; "remove": gone with its nodes) or put one on ("plug
// phone", "plug bridge": an ESP32 bridge board's native USB), each answered by a line once done. It ends when its
// standard input closes.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "usb_phone.hpp"

namespace {

constexpr std::uint8_t kSendHidEvent = 57;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  using tovix::fakes::UsbPhone;
  if (!UsbPhone::under_umockdev()) {
    std::cerr << "phone host: run me under the umockdev launcher\n";
    return 2;
  }
  // The device on the bus, or none; the reporter reads it under the same lock.
  std::mutex device_mutex;
  auto device = std::make_unique<UsbPhone>(tovix::fakes::PhoneOptions{.accessory = true});
  std::cout << nlohmann::json{{"ready", true},
                              {"platformId", UsbPhone::kAccessoryPlatformId},
                              {"preload", env("LD_PRELOAD")},
                              {"umockdevDir", env("UMOCKDEV_DIR")}}
                   .dump()
            << std::endl;

  std::atomic<bool> done{false};
  // Requests of the current device already looked at; a new device starts again from 0.
  std::size_t seen = 0;
  std::thread reporter([&] {
    while (!done.load()) {
      std::unique_lock lock(device_mutex);
      if (!device) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      for (const auto& r : device->requests_after(seen, 100)) {
        ++seen;
        if (r.request_type == 0x40 && r.request == kSendHidEvent)
          std::cout << nlohmann::json{{"hid", r.value}, {"report", r.data}, {"atUs", r.at_us}}.dump() << std::endl;
      }
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
    std::lock_guard lock(device_mutex);
    if (line == "remove") {
      // Gone for good, its emulated nodes with it: nothing of it stays to be found on the bus.
      device.reset();
      std::cout << nlohmann::json{{"unplugged", true}}.dump() << std::endl;
    } else if (line == "unplug") {
      // Pulled off the bus but kept: a program still holding it open sees a device that has gone (ENODEV), as with
      // a cable pulled out, until the next plug replaces it.
      if (device) device->unplug();
      std::cout << nlohmann::json{{"unplugged", true}}.dump() << std::endl;
    } else if (line == "plug phone" || line == "plug bridge") {
      device.reset();
      tovix::fakes::PhoneOptions options{.accessory = line == "plug phone"};
      if (line == "plug bridge") options = {.vid = 0x303A, .pid = 0x1001, .serial = "BRIDGE01", .manufacturer = "Espressif",
                                            .product = "Tovix Bridge"};
      device = std::make_unique<UsbPhone>(options);
      seen = 0;
      std::cout << nlohmann::json{{"plugged", line.substr(5)}}.dump() << std::endl;
    }
  }
  done.store(true);
  reporter.join();
  return 0;
}
