/*
 * Wraps an IPv4 UDP socket whose descriptor lives from a successful bind until the destructor
 * closes it. Receiving reports each result as an outcome, so a timeout, a failure and a datagram
 * too long for the buffer stay distinct. Waking sends an empty datagram to the socket's own port
 * over loopback, which needs the port looked up first. A receive timeout applies to later receives
 * on the same descriptor.
 */
#include "tovix/platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "socket_address_system.hpp"

namespace tovix::platform {

using detail::from_system;
using detail::ipv4_socket_address;
using detail::to_system;

namespace {

constexpr int kKernelReceiveBufferBytes = 4 << 20;
std::string errno_text() { return std::strerror(errno); }
int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind_any(std::uint16_t port) { return bind({0, 0, 0, 0}, port); }

Result<std::shared_ptr<UdpSocket>> UdpSocket::bind(const Ipv4Address& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("bind", errno_text());
  const sockaddr_in self = ipv4_socket_address(address, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string why = errno_text();
    ::close(fd);
    return fail("bind", why);
  }
  // Room for a burst: while the receiving thread catches up, the peer's datagrams wait instead of being lost. The
  // system may give less; that is no failure.
  const int receive_buffer = kKernelReceiveBufferBytes;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  return std::shared_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::~UdpSocket() { ::close(fd_of(handle_)); }

Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us. A timeout of 0 makes
  // receives wait without limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_of(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail("timeout", errno_text());
  return {};
}

// Asks the system rather than remembering the bind argument, so a socket bound to port 0 reports
// the port it was given.
std::optional<std::uint16_t> UdpSocket::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_of(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

UdpSocket::Received UdpSocket::receive(std::span<std::uint8_t> buffer) const {
  sockaddr_storage from{};
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  // With MSG_TRUNC the system answers the datagram's real length, so one longer than the buffer shows.
  const ssize_t got = ::recvmsg(fd_of(handle_), &message, MSG_TRUNC);
  Received received;
  if (got < 0) {
    // An expired receive timeout arrives as EAGAIN; other errors, EINTR among them, count as
    // failed.
    received.outcome = (errno == EAGAIN || errno == EWOULDBLOCK) ? Outcome::timed_out : Outcome::failed;
    return received;
  }
  received.from = from_system(from);
  // Zero is a valid size here: an empty datagram, not an end of stream. For an oversized one this
  // exceeds what was stored: 1500 bytes sent into a 1200-byte buffer give size 1500, with only
  // 1200 readable.
  received.size = static_cast<std::size_t>(got);
  const bool cut = received.size > buffer.size() || (message.msg_flags & MSG_TRUNC) != 0;
  received.outcome = cut ? Outcome::oversized : Outcome::datagram;
  return received;
}

bool UdpSocket::send_to(std::span<const std::uint8_t> bytes, const SocketAddress& to) const {
  sockaddr_storage address{};
  const auto length = static_cast<socklen_t>(to_system(to, address));
  // A zero length means the address has no system form, so nothing is sent.
  if (length == 0) return false;
  return ::sendto(fd_of(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                  length) == static_cast<ssize_t>(bytes.size());
}

void UdpSocket::wake() const {
  const auto port = local_port();
  if (!port) return;
  const sockaddr_in self = ipv4_socket_address({127, 0, 0, 1}, *port);
  (void)::sendto(fd_of(handle_), "", 0, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&self), sizeof self);
}

}  // namespace tovix::platform
