#include "tovix/platform/udp_socket.hpp"

#include <winsock2.h>
#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "socket_address_system.hpp"
#include "tovix/base/win32_text.hpp"
#include "windows/windows_sockets.hpp"

namespace tovix::platform {

using detail::from_system;
using detail::ipv4_socket_address;
using detail::to_system;

namespace {

constexpr int kReceiveBufferBytes = 4 << 20;

SOCKET socket_of(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
std::string socket_error_text() { return tovix::win32::system_message(static_cast<unsigned long>(WSAGetLastError())); }

}  // namespace

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind_any(std::uint16_t port) { return bind({0, 0, 0, 0}, port); }

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind(const Ipv4Address& address, std::uint16_t port) {
  if (!start_windows_sockets()) return fail("bind", socket_error_text());
  // Overlapped-capable, as socket() makes them (Wine honours the receive time-out only on such a socket), and not
  // inherited by the children the program starts, as SOCK_CLOEXEC keeps it on Linux.
  const SOCKET socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return fail("bind", socket_error_text());
  // An address bound by another socket is refused, as on Linux, rather than shared.
  BOOL exclusive = TRUE;
  (void)setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
  const sockaddr_in self = ipv4_socket_address(address, port);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    const std::string why = socket_error_text();
    closesocket(socket);
    return fail("bind", why);
  }
  // A datagram sent to a port nobody listens on makes Windows fail the socket's next receive (WSAECONNRESET); a
  // peer that went away must not end the receiving.
  BOOL report_unreachable = FALSE;
  DWORD returned = 0;
  (void)WSAIoctl(socket, SIO_UDP_CONNRESET, &report_unreachable, sizeof report_unreachable, nullptr, 0, &returned,
                 nullptr, nullptr);
  // Room for a burst: while the receiving thread catches up, the peer's datagrams wait instead of being lost.
  const int receive_buffer = kReceiveBufferBytes;
  (void)setsockopt(socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                   sizeof receive_buffer);
  return std::shared_ptr<UdpSocket>(new UdpSocket(static_cast<std::intptr_t>(socket)));
}

UdpSocket::~UdpSocket() { closesocket(socket_of(handle_)); }

Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  const DWORD milliseconds = static_cast<DWORD>(timeout.count());
  if (setsockopt(socket_of(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                 sizeof milliseconds) != 0)
    return fail("timeout", socket_error_text());
  return {};
}

std::optional<std::uint16_t> UdpSocket::local_port() const {
  sockaddr_in address{};
  int length = sizeof address;
  if (getsockname(socket_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

UdpSocket::Received UdpSocket::receive(std::span<std::uint8_t> buffer) const {
  sockaddr_storage from{};
  int length = sizeof from;
  const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1u << 30));
  const int got = recvfrom(socket_of(handle_), reinterpret_cast<char*>(buffer.data()), size, 0,
                           reinterpret_cast<sockaddr*>(&from), &length);
  Received received;
  if (got == SOCKET_ERROR) {
    // A datagram longer than the buffer fills it and fails with WSAEMSGSIZE; the rest of it is gone.
    switch (WSAGetLastError()) {
      case WSAEMSGSIZE:
        received.outcome = Outcome::oversized;
        received.from = from_system(from);
        received.size = buffer.size();
        break;
      case WSAETIMEDOUT:
      case WSAEWOULDBLOCK:
        received.outcome = Outcome::timed_out;
        break;
      default:
        received.outcome = Outcome::failed;
    }
    return received;
  }
  received.from = from_system(from);
  received.size = static_cast<std::size_t>(got);
  received.outcome = Outcome::datagram;
  return received;
}

bool UdpSocket::send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const {
  sockaddr_storage address{};
  const auto length = static_cast<int>(to_system(to, address));
  if (length == 0) return false;
  return sendto(socket_of(handle_), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                reinterpret_cast<const sockaddr*>(&address), length) == static_cast<int>(bytes.size());
}

void UdpSocket::wake() const {
  const auto port = local_port();
  if (!port) return;
  const sockaddr_in self = ipv4_socket_address({127, 0, 0, 1}, *port);
  (void)sendto(socket_of(handle_), "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
}

}  // namespace tovix::platform
