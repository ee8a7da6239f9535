// The emulated phone as a program of its own, for tests in other languages: run under umockdev's preload library,
// it puts an accessory-mode phone on the emulated bus and prints one JSON line with what a program needs to see
// that bus (its preload list and testbed folder), then one line for every HID event the phone receives, with the
// wall-clock time of its arrival in microseconds. The line "unplug" on its standard input pulls the phone off the
// bus; it ends when its standard input closes.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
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
  UsbPhone phone(tovix::fakes::PhoneOptions{.accessory = true});
  std::cout << nlohmann::json{{"ready", true},
                              {"platformId", UsbPhone::kAccessoryPlatformId},
                              {"preload", env("LD_PRELOAD")},
                              {"umockdevDir", env("UMOCKDEV_DIR")}}
                   .dump()
            << std::endl;

  std::atomic<bool> done{false};
  std::thread reporter([&] {
    std::size_t seen = 0;
    while (!done.load()) {
      for (const auto& r : phone.requests_after(seen, 100)) {
        ++seen;
        if (r.request_type == 0x40 && r.request == kSendHidEvent)
          std::cout << nlohmann::json{{"hid", r.value}, {"report", r.data}, {"atUs", r.at_us}}.dump() << std::endl;
      }
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "unplug") phone.unplug();
  }
  done.store(true);
  reporter.join();
  return 0;
}
