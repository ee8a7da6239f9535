#include "companion/local_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovix_lib {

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
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress address;
    address.interface_name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    address.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<in_addr> route_source_ipv4(in_addr target, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr = target;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  const bool found = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                     local.sin_family == AF_INET;
  ::close(fd);
  if (!found) return std::nullopt;
  return local.sin_addr;
}

std::optional<in_addr> choose_local_ipv4(const std::optional<in_addr>& routed,
                                         const std::function<std::vector<InterfaceAddress>()>& interfaces) {
  if (!routed) return pick_local_ipv4(interfaces());
  const std::uint32_t host = ntohl(routed->s_addr);
  if (host == 0 || (host >> 24) == 127) return std::nullopt;
  return routed;
}

in_addr public_probe_address() {
  in_addr address{};
  address.s_addr = htonl(0x01010101);
  return address;
}

std::optional<in_addr> local_ipv4() {
  return choose_local_ipv4(route_source_ipv4(public_probe_address(), 80), interface_ipv4_addresses);
}

std::string dotted(in_addr address) {
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

}  // namespace tovix_lib
