/*
 * Answers two questions about this machine's IPv4 addresses: which ones its adapters hold, and
 * which one the system would send from to reach a given target. The first walks the adapter list
 * that the system fills into a buffer. The second lets a UDP socket choose a route and reads back
 * its local address. Failures come back as an empty list or no value, without a reason.
 */
#include "tovix/platform/local_addresses.hpp"

#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "socket_address_system.hpp"
#include "tovix/base/win32_text.hpp"
#include "windows/windows_sockets.hpp"

namespace tovix::platform {

namespace {

Ipv4Address bytes_of(const in_addr& address) {
  Ipv4Address bytes{};
  std::memcpy(bytes.data(), &address, bytes.size());
  return bytes;
}

// The adapters with their unicast addresses; empty when the system lists none. The list may grow between the call
// that sizes it and the one that fills it: then it is asked again.
std::vector<unsigned char> adapter_list() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // On overflow the call has put the needed size in `size`, so the next round grows the buffer
    // to it; four tries bound the loop if the list keeps growing.
    buffer.resize(size);
    const ULONG status = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (status == ERROR_SUCCESS) return buffer;
    if (status != ERROR_BUFFER_OVERFLOW) break;
  }
  return {};
}

}  // namespace

std::vector<InterfaceAddress> interface_ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  // The adapter and address nodes are linked by pointers into this buffer, so it must stay alive
  // and unresized throughout the walk.
  const std::vector<unsigned char> list = adapter_list();
  if (list.empty()) return found;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      // One entry per address, so an adapter with two addresses appears twice under one name.
      // Adapters that are down and loopback ones are included, marked by the flags for the caller
      // to filter.
      InterfaceAddress entry;
      entry.interface_name = adapter->FriendlyName != nullptr ? tovix::win32::utf8(adapter->FriendlyName) : "";
      entry.address = bytes_of(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
      entry.up = adapter->OperStatus == IfOperStatusUp;
      entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      found.push_back(std::move(entry));
    }
  }
  return found;
}

std::optional<Ipv4Address> route_source_ipv4(const Ipv4Address& target, std::uint16_t port) {
  if (!start_windows_sockets()) return std::nullopt;
  const SOCKET socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return std::nullopt;
  const sockaddr_in any = detail::ipv4_socket_address({0, 0, 0, 0}, 0);
  const sockaddr_in to = detail::ipv4_socket_address(target, port);
  sockaddr_in local{};
  int length = sizeof local;
  // Connecting a UDP socket sends no packet: it just fixes the peer, which makes the system pick a
  // route and thus a source address for getsockname to report. The order matters, as before the
  // connect the local address would still be 0.0.0.0.
  const bool found = ::bind(socket, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                     ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                     ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                     local.sin_family == AF_INET;
  // Closed before the result is looked at, so success and failure both release the socket.
  closesocket(socket);
  if (!found) return std::nullopt;
  return bytes_of(local.sin_addr);
}

}  // namespace tovix::platform
