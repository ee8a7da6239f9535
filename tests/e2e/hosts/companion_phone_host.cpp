// The fake companion phone as a program of its own, for the browser tests: started with the desktop's companion
// port, it prints {"ready":true,"port":N} once, then {"rx":"…"} for every datagram the desktop sends it (the
// desktop's calibration commands are acknowledged by the phone itself). Lines on its standard input make it speak:
// "hello CODE" sends the app's handshake with that pairing code and no secret, "send TEXT" sends TEXT as it is. It
// ends when its standard input closes.
//
// With LATE_EVERY given, the first copy of every LATE_EVERY-th calibration command goes unacknowledged, as from a
// phone whose acknowledgement came too late: the desktop sends that command again, and the phone hears it twice.

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "companion_phone.hpp"

namespace {

std::mutex out_lock;  // guards std::cout between the reader thread and the main one

void say(const nlohmann::json& line) {
  std::lock_guard lock(out_lock);
  std::cout << line.dump() << std::endl;
}

// "CAL sid seq …" as its session id and sequence number; none for anything else.
std::optional<std::pair<std::string, std::uint32_t>> command_of(std::string_view datagram) {
  if (!datagram.starts_with("CAL ")) return std::nullopt;
  const auto sid_end = datagram.find(' ', 4);
  if (sid_end == std::string_view::npos) return std::nullopt;
  const std::string_view rest = datagram.substr(sid_end + 1);
  std::uint32_t seq = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), seq).ec != std::errc()) return std::nullopt;
  return std::pair{std::string(datagram.substr(4, sid_end - 4)), seq};
}

bool read_number(std::string_view text, auto& number) {
  return std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc() && number != 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t desktop_port = 0;
  std::uint32_t late_every = 0;
  if ((argc != 2 && argc != 3) || !read_number(argv[1], desktop_port) ||
      (argc == 3 && !read_number(argv[2], late_every))) {
    std::cerr << "usage: companion_phone_host DESKTOP_PORT [LATE_EVERY]\n";
    return 2;
  }
  tovix::fakes::CompanionPhone phone(desktop_port, {.auto_acknowledge = late_every == 0});
  std::atomic<bool> quit = false;
  std::thread reader([&] {
    std::set<std::pair<std::string, std::uint32_t>> heard;  // the calibration commands heard so far
    std::uint32_t commands = 0;
    while (!quit) {
      auto datagram = phone.next(std::chrono::milliseconds(50));
      if (!datagram) continue;
      say({{"rx", *datagram}});
      const auto command = late_every == 0 ? std::nullopt : command_of(*datagram);
      if (!command) continue;
      if (heard.insert(*command).second && ++commands % late_every == 0) continue;  // answered when it comes again
      phone.acknowledge(command->first, command->second);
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
