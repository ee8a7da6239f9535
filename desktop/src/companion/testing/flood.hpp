#pragma once
// Test and bench support: a stranger's flood at the companion socket. Datagrams of every kind the phone may send,
// wrong codes and forged secrets among them, plus oversized and garbled ones, sent round-robin from one socket per
// loopback address at a set rate for a set time, by two sender threads. It stops by itself.
//
//   DatagramFlood flood({.port = link.port(), .per_second = 200000, .length = 2s, .addresses = {"127.0.0.2"}});
//   ... the peer keeps pinging ...
//   flood.wait();

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <memory>
#include <span>
#include <vector>

#include "tovix/base/ip_address_text.hpp"
#include "tovix/platform/udp_socket.hpp"

namespace tovix_lib::cursor_link::testing {

class DatagramFlood {
 public:
  struct Options {
    std::uint16_t port = 0;
    double per_second = 200000;
    std::chrono::milliseconds length{2000};
    std::vector<std::string> addresses{"127.0.0.2"};
    // What is sent, round-robin; empty: one of each kind.
    std::vector<std::string> datagrams{};
  };

  explicit DatagramFlood(Options options) : options_(std::move(options)) {
    for (const auto& address : options_.addresses) sockets_.push_back(bound_socket(address));
    started_ = std::chrono::steady_clock::now();
    for (int thread = 0; thread < kThreads; ++thread) senders_.emplace_back([this, thread] { send_share(thread); });
  }
  ~DatagramFlood() { wait(); }
  DatagramFlood(const DatagramFlood&) = delete;
  DatagramFlood& operator=(const DatagramFlood&) = delete;

  void wait() {
    for (auto& sender : senders_)
      if (sender.joinable()) sender.join();
    if (!finished_) finished_ = std::chrono::steady_clock::now();
  }
  bool running() const { return std::chrono::steady_clock::now() < started_ + options_.length; }
  std::uint64_t sent() const { return sent_.load(); }
  // Datagrams per second actually sent (the senders may fall short of the rate on a busy machine).
  double achieved_per_second() {
    wait();
    return static_cast<double>(sent()) / std::chrono::duration<double>(*finished_ - started_).count();
  }

  // One of each kind, in the order they are sent.
  static std::vector<std::string> kinds() {
    const std::string forged =
        R"({"appVersion":"0.1.0","protocol":1,"deviceKey":"x","secret":"0123456789abcdef0123456789abcdef"})";
    return {
        "PING WRONG1",
        "PING ABCDEF",
        "HELLO x " + forged,
        R"(HELLO ZZZZZZ {"appVersion":"9","protocol":2})",
        R"(HELLO 0123456789abcdef0123456789abcdef {"appVersion":"0.1.0","protocol":1,"deviceKey":"y"})",
        R"(DEV - {"manufacturer":"m","brand":"b","device":"d","model":"x","natW":1080,"natH":2400,"density":2.5,"api":34})",
        "ROT - 1 1080 2400",
        "ROT - not numbers",
        "ACK sid 5",
        "CAL sid 1 READY 1080 2400 0 1080 2400",
        "LOG - a line",
        "\xff\xfe\xfd garbled",
        std::string(300, 'x'),
    };
  }

 private:
  static constexpr int kThreads = 2;

  static std::shared_ptr<tovix::platform::UdpSocket> bound_socket(const std::string& address) {
    const auto bytes = tovix::ipv4_from_text(address);
    auto socket = bytes ? tovix::platform::UdpSocket::bind(*bytes, 0)
                        : tovix::Result<std::shared_ptr<tovix::platform::UdpSocket>>(tovix::fail("bind"));
    if (!socket) throw std::runtime_error("flood: cannot bind " + address);
    return *socket;
  }

  // Each thread sends its share in steps of one millisecond, catching up when it fell behind.
  void send_share(int thread) {
    const auto to = tovix::platform::SocketAddress::ipv4({127, 0, 0, 1}, options_.port);
    const auto datagrams = options_.datagrams.empty() ? kinds() : options_.datagrams;
    const double per_ms = options_.per_second / 1000.0 / kThreads;
    const auto end = started_ + options_.length;
    std::uint64_t mine = 0;
    std::size_t next = static_cast<std::size_t>(thread);
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
      const double due = std::chrono::duration<double, std::milli>(now - started_).count() * per_ms;
      if (static_cast<double>(mine) >= due) {
        std::this_thread::sleep_until(now + std::chrono::microseconds(200));
        continue;
      }
      for (; static_cast<double>(mine) < due; ++mine, ++next) {
        const std::string& datagram = datagrams[next % datagrams.size()];
        const auto& socket = sockets_[(next / datagrams.size()) % sockets_.size()];
        (void)socket->send_to(std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()), to);
        sent_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  Options options_;
  std::vector<std::shared_ptr<tovix::platform::UdpSocket>> sockets_;
  std::chrono::steady_clock::time_point started_;
  std::optional<std::chrono::steady_clock::time_point> finished_;
  std::atomic<std::uint64_t> sent_{0};
  std::vector<std::thread> senders_;
};

}  // namespace tovix_lib::cursor_link::testing
