#pragma once
// A datagram peer's address as the socket saw it: IPv4 or IPv6 with its port, kept as plain bytes so that keeping
// and comparing one needs no system header. Two addresses are the same peer when family, address and port agree,
// and for IPv6 also flow information and scope id; an address of another family is never equal to anything.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tovix::platform {

// An IPv4 address, its bytes in network order.
using Ipv4Address = std::array<std::uint8_t, 4>;

// "192.168.1.20"
std::string dotted(const Ipv4Address& address);

class SocketAddress {
 public:
  enum class Family : std::uint8_t { other, ipv4, ipv6 };

  SocketAddress() = default;
  static SocketAddress ipv4(const Ipv4Address& address, std::uint16_t port);
  static SocketAddress ipv6(const std::array<std::uint8_t, 16>& address, std::uint16_t port, std::uint32_t flow_info,
                            std::uint32_t scope_id);

  Family family() const { return family_; }
  // The address's bytes in network order: four for IPv4, sixteen for IPv6, none for another family.
  std::span<const std::uint8_t> address() const;
  std::uint16_t port() const { return port_; }
  std::uint32_t flow_info() const { return flow_info_; }
  std::uint32_t scope_id() const { return scope_id_; }

  // "a.b.c.d:port", or "[v6]:port", or "?" for another family.
  std::string text() const;

  bool operator==(const SocketAddress& other) const;

 private:
  Family family_ = Family::other;
  std::array<std::uint8_t, 16> bytes_{};
  std::uint16_t port_ = 0;
  std::uint32_t flow_info_ = 0;
  std::uint32_t scope_id_ = 0;
};

}  // namespace tovix::platform
