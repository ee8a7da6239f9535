/*
 * Finds the IPv4 addresses the machine's interfaces carry, and the one it would send from towards
 * a given target. The first comes from walking the system's interface list, the second from
 * letting a socket pick its route. A system failure gives an empty list or none.
 */
#include "tovix/platform/local_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "socket_address_system.hpp"

namespace tovix::platform {

namespace {

Ipv4Address bytes_of(const in_addr& address) {
  Ipv4Address bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

}  // namespace

std::vector<InterfaceAddress> interface_ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface may have no address at all, so the null check must come before the family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress address;
    address.interface_name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    address.address = bytes_of(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
    address.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    found.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<Ipv4Address> route_source_ipv4(const Ipv4Address& target, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const sockaddr_in any = detail::ipv4_socket_address({0, 0, 0, 0}, 0);
  const sockaddr_in to = detail::ipv4_socket_address(target, port);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Connecting a datagram socket sends nothing: it makes the kernel choose a source address, which
  // getsockname then reads.
  const bool found = ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                     local.sin_family == AF_INET;
  ::close(fd);
  if (!found) return std::nullopt;
  return bytes_of(local.sin_addr);
}

}  // namespace tovix::platform
