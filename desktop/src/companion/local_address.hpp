#pragma once
// The PC's IPv4 address on the local network, for the addresses the phone is shown (pairing QR code, upload page):
// the address the system would send from to reach the internet, so that a VPN, a container bridge or a virtual
// adapter listed ahead of the real one is not taken. Only when there is no route at all are the interfaces walked.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovix/platform/local_addresses.hpp"

namespace tovix_lib {

using tovix::platform::dotted;
using tovix::platform::interface_ipv4_addresses;
using tovix::platform::InterfaceAddress;
using tovix::platform::Ipv4Address;
using tovix::platform::route_source_ipv4;

// The first address of an interface that is up, not loopback, and neither 0.0.0.0 nor in 127/8 nor link-local
// (169.254/16), in the order the system lists them.
std::optional<Ipv4Address> pick_local_ipv4(const std::vector<InterfaceAddress>& addresses);

// The routed source when there is one: itself, or none when it is unspecified or in 127/8. Without a route, the
// walk of `interfaces` (pick_local_ipv4), which is not called otherwise.
std::optional<Ipv4Address> choose_local_ipv4(const std::optional<Ipv4Address>& routed,
                                             const std::function<std::vector<InterfaceAddress>()>& interfaces);

// The fixed public address whose route decides: 1.1.1.1, port 80.
Ipv4Address public_probe_address();

// choose_local_ipv4 of the route to the public address and of the machine's interfaces; every call looks afresh.
std::optional<Ipv4Address> local_ipv4();

}  // namespace tovix_lib
