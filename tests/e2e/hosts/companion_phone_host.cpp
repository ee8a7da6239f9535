// The fake companion phone as a program of its own, for the browser tests: started with the desktop's companion
// port, it prints {"ready":true,"port":N} once, then {"rx":"…"} for every datagram the desktop sends it (the
// desktop's calibration commands are acknowledged by the phone itself). Lines on its standard input make it speak:
// "hello CODE" sends the app's handshake with that pairing code and no secret, "send TEXT" sends TEXT as it is. It
// ends when its standard input closes.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "companion_phone.hpp"

namespace {

std::mutex out_lock;  // guards std::cout between the reader thread and the main one

void say(const nlohmann::json& line) {
  std::lock_guard lock(out_lock);
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t desktop_port = 0;
  const std::string_view port_text = argc == 2 ? argv[1] : "";
  if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), desktop_port).ec != std::errc() ||
      desktop_port == 0) {
    std::cerr << "usage: companion_phone_host DESKTOP_PORT\n";
    return 2;
  }
  tovix::fakes::CompanionPhone phone(desktop_port);
  std::atomic<bool> quit = false;
  std::thread reader([&] {
    while (!quit) {
      if (auto datagram = phone.next(std::chrono::milliseconds(50))) say({{"rx", *datagram}});
    }
  });
  say({{"ready", true}, {"port", phone.port()}});
  for (std::string line; std::getline(std::cin, line);) {
    if (line.starts_with("hello "))
      phone.send("HELLO " + line.substr(6) + " " + phone.handshake_json(""));
    else if (line.starts_with("send "))
      phone.send(line.substr(5));
  }
  quit = true;
  reader.join();
  return 0;
}
