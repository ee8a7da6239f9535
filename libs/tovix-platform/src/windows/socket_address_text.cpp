#include <winsock2.h>
#include <ws2tcpip.h>

#include "tovix/platform/socket_address.hpp"

namespace tovix::platform {

std::string SocketAddress::text() const {
  char host[INET6_ADDRSTRLEN] = "";
  if (family() == Family::ipv4) {
    ::inet_ntop(AF_INET, address().data(), host, sizeof host);
    return std::string(host) + ":" + std::to_string(port());
  }
  if (family() == Family::ipv6) {
    ::inet_ntop(AF_INET6, address().data(), host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  return "?";
}

}  // namespace tovix::platform
