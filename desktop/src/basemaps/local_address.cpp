/*
 * Turns the system's interface list into plain records and picks the first usable address from
 * them. The choice works on a list handed to it, so it can be tried on made-up interfaces.
 */
#include "basemaps/local_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

namespace tovix_lib::lan_upload {

std::optional<in_addr> pick_local_ipv4(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& candidate : addresses) {
    const std::uint32_t host = ntohl(candidate.address.s_addr);
    const bool unusable = host == 0 || (host >> 24) == 127 || (host >> 16) == 0xa9fe;
    if (candidate.up && !candidate.loopback && !unusable) return candidate.address;
  }
  return std::nullopt;
}

std::vector<InterfaceAddress> interface_ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress address;
    address.interface_name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    // IFF_UP is only the administrative setting; IFF_RUNNING adds that the link is operational.
    address.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<in_addr> local_ipv4() { return pick_local_ipv4(interface_ipv4_addresses()); }

std::string dotted(in_addr address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace tovix_lib::lan_upload
