#pragma once
// A UDP socket on IPv4: bound on an address of this machine, with a receive time-out, and a receive that tells a
// datagram longer than the buffer apart, so that a cut datagram is never parsed. Sends need no lock. Berkeley
// sockets on Linux, Windows Sockets on Windows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "tovix/base/error.hpp"
#include "tovix/platform/socket_address.hpp"

namespace tovix::platform {

class UdpSocket {
 public:
  // Binds 0.0.0.0:port (0: any free port). Error code "bind" with the system's text.
  static Result<std::shared_ptr<UdpSocket>> bind_any(std::uint16_t port);
  // Binds address:port. Error code "bind" with the system's text.
  static Result<std::shared_ptr<UdpSocket>> bind(const Ipv4Address& address, std::uint16_t port);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Error code "timeout" with the system's text.
  Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
  // The bound port, or none when the system does not say.
  std::optional<std::uint16_t> local_port() const;

  enum class Outcome {
    datagram,   // `size` bytes from `from`
    oversized,  // longer than the buffer: dropped whole; `size` its length (Linux) or the buffer's (Windows)
    timed_out,  // nothing came within the time-out
    failed,     // any other receive error
  };
  struct Received {
    Outcome outcome = Outcome::failed;
    std::size_t size = 0;
    SocketAddress from;
  };
  Received receive(std::span<std::uint8_t> buffer) const;

  // One datagram; failures are the caller's to ignore.
  bool send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const;

  // Makes a receive blocked now return at once (an empty datagram to the socket's own port on loopback).
  void wake() const;

 private:
  explicit UdpSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // the descriptor (Linux), the SOCKET (Windows)
};

}  // namespace tovix::platform
