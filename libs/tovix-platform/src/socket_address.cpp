/*
 * Builds, views and compares socket addresses that share one layout for both families. The
 * factories set the family along with its parts, and address() and equality go by that family to
 * decide which parts count.
 */
#include "tovix/platform/socket_address.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tovix::platform {

std::string dotted(const Ipv4Address& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

SocketAddress SocketAddress::ipv4(const Ipv4Address& address, std::uint16_t port) {
  SocketAddress made;
  made.family_ = Family::ipv4;
  // Fills the first four of sixteen bytes; the rest keep their initial value, which matters
  // because equality compares them all.
  std::copy(address.begin(), address.end(), made.bytes_.begin());
  made.port_ = port;
  return made;
}

SocketAddress SocketAddress::ipv6(const std::array<std::uint8_t, 16>& address, std::uint16_t port,
                                  std::uint32_t flow_info, std::uint32_t scope_id) {
  SocketAddress made;
  made.family_ = Family::ipv6;
  made.bytes_ = address;
  made.port_ = port;
  made.flow_info_ = flow_info;
  made.scope_id_ = scope_id;
  return made;
}

// The span points into this object and must not outlive it.
std::span<const std::uint8_t> SocketAddress::address() const {
  switch (family_) {
    case Family::ipv4:
      return std::span(bytes_).first(4);
    case Family::ipv6:
      return bytes_;
    case Family::other:
      break;
  }
  return {};
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  // An address of family `other` equals nothing, itself included.
  if (family_ == Family::other || family_ != other.family_ || port_ != other.port_ || bytes_ != other.bytes_)
    return false;
  return family_ == Family::ipv4 || (flow_info_ == other.flow_info_ && scope_id_ == other.scope_id_);
}

}  // namespace tovix::platform
