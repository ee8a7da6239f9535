#pragma once
// This machine's IPv4 addresses as the system lists them, and the source address it would send from to reach a
// given address. Nothing here sends a packet: a connected UDP socket only picks a route. getifaddrs on Linux,
// GetAdaptersAddresses on Windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovix/platform/socket_address.hpp"

namespace tovix::platform {

// One interface address as the system lists it.
struct InterfaceAddress {
  std::string interface_name;
  Ipv4Address address{};
  bool up = false;
  bool loopback = false;
};

// The machine's IPv4 addresses, in the order the system lists them.
std::vector<InterfaceAddress> interface_ipv4_addresses();

// The local address of a UDP socket connected to `target`: the system picks the route and the source address, and
// nothing is sent. None when the socket cannot be made or no route leads to `target`.
std::optional<Ipv4Address> route_source_ipv4(const Ipv4Address& target, std::uint16_t port);

}  // namespace tovix::platform
