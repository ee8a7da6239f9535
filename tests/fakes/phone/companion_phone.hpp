#pragma once
// The companion app on a phone, as a real UDP peer on loopback: it sends the app's text datagrams to the desktop's
// companion socket and records what the desktop sends back. It can acknowledge the desktop's calibration commands
// by itself, miss the first N datagrams the desktop sends (a lossy network), and speak another protocol number (an
// outdated app). Two instances are two phones, each with its own port, on an address of their own when asked.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tovix/platform/udp_socket.hpp"

namespace tovix::fakes {

struct CompanionAppOptions {
  std::uint32_t protocol = 1;
  std::string app_version = "0.1.0";
  std::string model = "Pixel 8";
  std::string device_key = "pixel-8-4a1f";
  bool auto_acknowledge = true;       // answers every "CAL sid seq …" of the desktop with "ACK sid seq"
  std::size_t drop_first = 0;         // desktop datagrams lost before the phone hears any
  std::string address = "127.0.0.1";  // the phone's own loopback address: 127.0.0.2, 127.0.0.3 … stand for other hosts
  std::uint16_t port = 0;             // its port there, 0 for any free one: a port a phone left sends a stale copy
};

class CompanionPhone {
 public:
  explicit CompanionPhone(std::uint16_t desktop_port, CompanionAppOptions options = {});
  ~CompanionPhone();
  CompanionPhone(const CompanionPhone&) = delete;
  CompanionPhone& operator=(const CompanionPhone&) = delete;

  // The phone's own port on its address.
  std::uint16_t port() const { return port_; }
  const CompanionAppOptions& options() const { return options_; }

  void send(std::string_view text) const;
  void send_bytes(std::span<const std::uint8_t> bytes) const;

  // How long an answer is awaited unless a test says otherwise: a deadline, not a pause, so it is generous (a
  // sanitizer build on a loaded machine takes seconds over a handshake and its trust-file write).
  static constexpr std::chrono::milliseconds kAnswerDeadline = std::chrono::seconds(10);

  // The next datagram the desktop sent that was not lost, or none within `limit`.
  std::optional<std::string> next(std::chrono::milliseconds limit = kAnswerDeadline);
  // Sends `text` and waits for the desktop's answer.
  std::optional<std::string> ask(std::string_view text, std::chrono::milliseconds limit = kAnswerDeadline);

  // The handshake JSON this phone sends, with `secret` (empty: none yet).
  std::string handshake_json(std::string_view secret) const;
  // "HELLO token {handshake}" and the answer; a compatible answer's secret is kept for the next hello.
  std::optional<std::string> hello(std::string_view token);
  // The same presenting the kept secret (or `secret` when given).
  std::optional<std::string> hello_with_secret(std::string_view token,
                                               std::optional<std::string> secret = std::nullopt);
  std::string secret() const;

  // What the app reports of itself: "DEV - {fingerprint}" and "ROT - rotation width height".
  void report_device(std::string_view fingerprint_json) const;
  void report_rotation(std::uint16_t surface_rotation, std::uint32_t w_px, std::uint32_t h_px) const;
  // "ACK sid seq", for a phone that does not acknowledge by itself.
  void acknowledge(std::string_view sid, std::uint32_t seq) const;

  // Loses the next `n` desktop datagrams, from now on (a phone that paired, then went out of reach).
  void lose_next(std::size_t n);

  // The app's socket is made anew on another port of the same address (the phone's network came back, or a NAT
  // gave it a new port); it keeps its secret. What the desktop sends to the old port is lost.
  void move_to_new_port();

  // How many desktop datagrams were lost on purpose, and how many "ACK" the phone sent by itself.
  std::size_t dropped() const;
  std::size_t acknowledged() const;

 private:
  void run();
  void open_socket();
  std::optional<std::string> remember_secret(std::optional<std::string> answer);

  CompanionAppOptions options_;
  std::shared_ptr<tovix::platform::UdpSocket> socket_;
  std::uint16_t port_ = 0;
  std::uint16_t desktop_port_;
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable arrived_;
  std::deque<std::string> inbox_;
  std::string secret_;
  std::size_t dropped_ = 0;
  std::size_t acknowledged_ = 0;
  bool quit_ = false;
  std::thread reader_;
};

}  // namespace tovix::fakes
