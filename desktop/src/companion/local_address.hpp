#pragma once
// The PC's IPv4 address on the local network, for the addresses the phone is shown (pairing QR code, upload page):
// the address the system would send from to reach the internet, so that a VPN, a container bridge or a virtual
// adapter listed ahead of the real one is not taken. Only when there is no route at all are the interfaces walked.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovix_lib {

// One interface address as the system lists it.
struct InterfaceAddress {
  std::string interface_name;
  in_addr address{};
  bool up = false;
  bool loopback = false;
};

// The first address of an interface that is up, not loopback, and neither 0.0.0.0 nor in 127/8 nor link-local
// (169.254/16), in the order the system lists them.
std::optional<in_addr> pick_local_ipv4(const std::vector<InterfaceAddress>& addresses);

// The machine's IPv4 addresses from getifaddrs; nothing is sent anywhere.
std::vector<InterfaceAddress> interface_ipv4_addresses();

// The local address of a UDP socket connected to `target`: the system picks the route and the source address, and
// nothing is sent. None when the socket cannot be made or no route leads to `target`.
std::optional<in_addr> route_source_ipv4(in_addr target, std::uint16_t port);

// The routed source when there is one: itself, or none when it is unspecified or in 127/8. Without a route, the
// walk of `interfaces` (pick_local_ipv4), which is not called otherwise.
std::optional<in_addr> choose_local_ipv4(const std::optional<in_addr>& routed,
                                         const std::function<std::vector<InterfaceAddress>()>& interfaces);

// The fixed public address whose route decides: 1.1.1.1, port 80.
in_addr public_probe_address();

// choose_local_ipv4 of the route to the public address and of the machine's interfaces; every call looks afresh.
std::optional<in_addr> local_ipv4();

// "192.168.1.20"
std::string dotted(in_addr address);

}  // namespace tovix_lib
