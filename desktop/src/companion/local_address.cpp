/*
 * Picks the one IPv4 address to show for this PC: the source address of the route to a public
 * address decides, and the interface list is consulted only when there is no route.
 */
#include "companion/local_address.hpp"

namespace tovix_lib {

namespace {

bool unspecified_or_loopback(const Ipv4Address& address) {
  return address == Ipv4Address{0, 0, 0, 0} || address[0] == 127;
}

}  // namespace

std::optional<Ipv4Address> pick_local_ipv4(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& candidate : addresses) {
    const Ipv4Address& address = candidate.address;
    const bool unusable = unspecified_or_loopback(address) || (address[0] == 169 && address[1] == 254);
    if (candidate.up && !candidate.loopback && !unusable) return address;
  }
  return std::nullopt;
}

std::optional<Ipv4Address> choose_local_ipv4(const std::optional<Ipv4Address>& routed,
                                             const std::function<std::vector<InterfaceAddress>()>& interfaces) {
  if (!routed) return pick_local_ipv4(interfaces());
  if (unspecified_or_loopback(*routed)) return std::nullopt;
  return routed;
}

Ipv4Address public_probe_address() { return {1, 1, 1, 1}; }

std::optional<Ipv4Address> local_ipv4() {
  // The function itself is passed, not its result, so interfaces are listed only when needed.
  return choose_local_ipv4(route_source_ipv4(public_probe_address(), 80), interface_ipv4_addresses);
}

}  // namespace tovix_lib
