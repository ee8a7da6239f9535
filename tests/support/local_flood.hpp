#pragma once
// What another local user can throw at the program's loopback servers, for attack tests and benches: each mode
// keeps connections from 127.0.0.1 coming as fast as the server takes them, on a few threads, and counts them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "loopback_client.hpp"

namespace tovix::testing {

// A WebSocket upgrade request of a client that is not the program's page: the Host, Origin and label are public.
inline std::string upgrade_request(const std::string& host, const std::string& target, const std::string& origin,
                                   const std::string& protocols = "") {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  if (!protocols.empty()) request += "Sec-WebSocket-Protocol: " + protocols + "\r\n";
  return request + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// A masked client text frame (mask 0, so the payload goes as it is).
inline std::string client_text_frame(const std::string& payload) {
  std::string frame = {'\x81', static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  return frame + payload;
}

struct FloodMode {
  const char* name;
  // The bytes each connection sends when it opens.
  std::string opening;
  // Whether each connection is closed as soon as its opening is sent, or held (the oldest closed once `held` are).
  bool churn = false;
};

// Runs `mode` from 127.0.0.1 on `threads` threads until `running` clears, each opening a connection every `pace`
// and holding the latest `held` of them (none when churned). Answers how many connections were made.
inline std::uint64_t flood(const std::atomic<bool>& running, std::uint16_t port, const FloodMode& mode, int threads = 8,
                           std::size_t held = 32, std::chrono::microseconds pace = std::chrono::microseconds(2000)) {
  std::atomic<std::uint64_t> made{0};
  std::vector<std::jthread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      std::deque<int> open;
      while (running) {
        const int fd = connect_from("127.0.0.1", port);
        if (fd >= 0) {
          ++made;
          send_all(fd, mode.opening);
          if (mode.churn) {
            ::close(fd);
          } else {
            open.push_back(fd);
            if (open.size() > held) {
              ::close(open.front());
              open.pop_front();
            }
          }
        }
        std::this_thread::sleep_for(pace);
      }
      for (const int fd : open) ::close(fd);
    });
  workers.clear();
  return made;
}

}  // namespace tovix::testing
