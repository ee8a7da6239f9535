#pragma once
// The companion link's UDP socket: bound on every IPv4 address, with a receive time-out, and a receive that tells a
// datagram longer than the buffer apart (MSG_TRUNC) so that a cut datagram is never parsed. Sends need no lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "companion/peer_address.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::cursor_link {

class UdpSocket {
 public:
  // Binds 0.0.0.0:port (0: any free port). Error code "bind" with the system's text.
  static tovix::Result<std::shared_ptr<UdpSocket>> bind_any(std::uint16_t port);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Error code "timeout" with the system's text.
  tovix::Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
  // The bound port, or none when the system does not say.
  std::optional<std::uint16_t> local_port() const;

  enum class Outcome {
    datagram,   // `size` bytes from `from`
    oversized,  // longer than the buffer: dropped whole
    timed_out,  // nothing came within the time-out
    failed,     // any other receive error
  };
  struct Received {
    Outcome outcome = Outcome::failed;
    std::size_t size = 0;
    PeerAddress from;
  };
  Received receive(std::span<std::uint8_t> buffer) const;

  // One datagram; failures are the caller's to ignore.
  bool send_to(std::span<const std::uint8_t> bytes, const PeerAddress& to) const;

  // Makes a receive blocked now return at once (an empty datagram to the socket's own port on loopback).
  void wake() const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tovix_lib::cursor_link
