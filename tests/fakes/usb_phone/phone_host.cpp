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
  // The device on the bus, or none, and its generation (one more at every plug). The lock is held only to look at
  // or replace them and to write a line, never while the reporter waits for requests, so a line on standard input
  // is taken at once however busy the reporter is.
  std::mutex device_mutex;
  std::shared_ptr<UsbPhone> device = std::make_shared<UsbPhone>(tovix::fakes::PhoneOptions{.accessory = true});
  std::uint64_t generation = 0;
  std::cout << nlohmann::json{{"ready", true},
                              {"platformId", UsbPhone::kAccessoryPlatformId},
                              {"preload", env("LD_PRELOAD")},
                              {"umockdevDir", env("UMOCKDEV_DIR")}}
                   .dump()
            << std::endl;

  std::atomic<bool> done{false};
  std::thread reporter([&] {
    // Requests of the device of `seen_generation` already looked at; a new device starts again from 0.
    std::size_t seen = 0;
    std::uint64_t seen_generation = 0;
    while (!done.load()) {
      std::shared_ptr<UsbPhone> watched;
      {
        std::lock_guard lock(device_mutex);
        watched = device;
        if (generation != seen_generation) seen = 0;
        seen_generation = generation;
      }
      if (!watched) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      const auto requests = watched->requests_after(seen, 100);
      watched.reset();
      std::lock_guard lock(device_mutex);
      for (const auto& r : requests) {
        ++seen;
        if (r.request_type == 0x40 && r.request == kSendHidEvent)
          std::cout << nlohmann::json{{"hid", r.value}, {"report", r.data}, {"atUs", r.at_us}}.dump() << std::endl;
      }
    }
  });
  // Takes the device off the bus for good. The reporter may still be waiting on it (for at most 100 ms): it goes,
  // its emulated nodes with it, once the reporter has let go of it.
  auto take_away = [&] {
    std::shared_ptr<UsbPhone> gone;
    {
      std::lock_guard lock(device_mutex);
      gone = std::move(device);
      ++generation;
    }
    while (gone && gone.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  auto answer = [&](const nlohmann::json& line) {
    std::lock_guard lock(device_mutex);
    std::cout << line.dump() << std::endl;
  };
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "remove") {
      // Gone for good, its emulated nodes with it: nothing of it stays to be found on the bus.
      take_away();
      answer({{"unplugged", true}});
    } else if (line == "unplug") {
      // Pulled off the bus but kept: a program still holding it open sees a device that has gone (ENODEV), as with
      // a cable pulled out, until the next plug replaces it.
      {
        std::lock_guard lock(device_mutex);
        if (device) device->unplug();
      }
      answer({{"unplugged", true}});
    } else if (line == "plug phone" || line == "plug bridge") {
      take_away();
      tovix::fakes::PhoneOptions options{.accessory = line == "plug phone"};
      if (line == "plug bridge")
        options = {
            .vid = 0x303A, .pid = 0x1001, .serial = "BRIDGE01", .manufacturer = "Espressif", .product = "Tovix Bridge"};
      auto plugged = std::make_shared<UsbPhone>(options);
      {
        std::lock_guard lock(device_mutex);
        device = std::move(plugged);
        ++generation;
      }
      answer({{"plugged", line.substr(5)}});
    }
  }
  done.store(true);
  reporter.join();
  return 0;
}
