#pragma once
// The system's socket addresses and ours, both ways. Berkeley sockets and Windows Sockets name their structures
// alike: the file that includes this brings its system's socket headers first.

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tovix/platform/socket_address.hpp"

namespace tovix::platform::detail {

inline sockaddr_in ipv4_socket_address(const Ipv4Address& address, std::uint16_t port) {
  sockaddr_in made{};
  made.sin_family = AF_INET;
  std::memcpy(&made.sin_addr, address.data(), address.size());
  made.sin_port = htons(port);
  return made;
}

inline SocketAddress from_system(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&from);
    Ipv4Address address{};
    std::memcpy(address.data(), &v4->sin_addr, address.size());
    return SocketAddress::ipv4(address, ntohs(v4->sin_port));
  }
  if (from.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&from);
    std::array<std::uint8_t, 16> address{};
    std::memcpy(address.data(), &v6->sin6_addr, address.size());
    return SocketAddress::ipv6(address, ntohs(v6->sin6_port), v6->sin6_flowinfo, v6->sin6_scope_id);
  }
  return {};
}

// The system's form of `to`; its length is 0 for an address of another family.
inline std::size_t to_system(const SocketAddress& to, sockaddr_storage& out) {
  out = {};
  if (to.family() == SocketAddress::Family::ipv4) {
    Ipv4Address address{};
    std::copy(to.address().begin(), to.address().end(), address.begin());
    const sockaddr_in v4 = ipv4_socket_address(address, to.port());
    std::memcpy(&out, &v4, sizeof v4);
    return sizeof v4;
  }
  if (to.family() == SocketAddress::Family::ipv6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, to.address().data(), sizeof v6.sin6_addr);
    v6.sin6_port = htons(to.port());
    v6.sin6_flowinfo = to.flow_info();
    v6.sin6_scope_id = to.scope_id();
    std::memcpy(&out, &v6, sizeof v6);
    return sizeof v6;
  }
  return 0;
}

}  // namespace tovix::platform::detail
