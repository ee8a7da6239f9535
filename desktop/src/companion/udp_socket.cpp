/*
 * Sends and receives IPv4 datagrams through one descriptor, which the object owns from bind_any
 * until its destructor closes it. A receiving thread blocks in receive for at most the time set by
 * set_receive_timeout, and wake ends that wait early by sending the socket an empty datagram. The
 * methods share no state but the descriptor, so the object must outlive every call on it.
 */
#include "companion/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tovix_lib::cursor_link {

namespace {
constexpr int kKernelReceiveBufferBytes = 4 << 20;
// Must be called before another system call can overwrite errno.
std::string errno_text() { return std::strerror(errno); }
}  // namespace

// Port 0 lets the system choose a free port, which local_port then tells.
tovix::Result<std::shared_ptr<UdpSocket>> UdpSocket::bind_any(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tovix::fail("bind", errno_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Taken before close, which may change errno.
    const std::string why = errno_text();
    ::close(fd);
    return tovix::fail("bind", why);
  }
  // Room for a burst: while the receiving thread catches up, the peer's datagrams wait instead of being lost. The
  // system may give less; that is no failure.
  const int receive_buffer = kKernelReceiveBufferBytes;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  return std::shared_ptr<UdpSocket>(new UdpSocket(fd));
}

UdpSocket::~UdpSocket() { ::close(fd_); }

// Splits the time for timeval: 1500 ms becomes 1 s and 500000 us. Zero means waiting without
// limit.
tovix::Result<void> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return tovix::fail("timeout", errno_text());
  return {};
}

std::optional<std::uint16_t> UdpSocket::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

// A 2000-byte datagram in a 1500-byte buffer gives size 2000 and Outcome::oversized, with only the
// first 1500 bytes stored. An empty datagram, such as the one from wake, is an ordinary datagram
// of size 0.
UdpSocket::Received UdpSocket::receive(std::span<std::uint8_t> buffer) const {
  sockaddr_storage from{};
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  // With MSG_TRUNC the system answers the datagram's real length, so one longer than the buffer shows.
  const ssize_t got = ::recvmsg(fd_, &message, MSG_TRUNC);
  Received received;
  if (got < 0) {
    received.outcome = (errno == EAGAIN || errno == EWOULDBLOCK) ? Outcome::timed_out : Outcome::failed;
    return received;
  }
  received.from = PeerAddress(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen);
  received.size = static_cast<std::size_t>(got);
  const bool cut = received.size > buffer.size() || (message.msg_flags & MSG_TRUNC) != 0;
  received.outcome = cut ? Outcome::oversized : Outcome::datagram;
  return received;
}

bool UdpSocket::send_to(std::span<const std::uint8_t> bytes, const PeerAddress& to) const {
  return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, to.get(), to.length()) ==
         static_cast<ssize_t>(bytes.size());
}

// The socket is bound on every address, so loopback reaches it. Without a known port nothing is
// sent, and the receiver waits for its time-out.
void UdpSocket::wake() const {
  const auto port = local_port();
  if (!port) return;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  self.sin_port = htons(*port);
  (void)::sendto(fd_, "", 0, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&self), sizeof self);
}

}  // namespace tovix_lib::cursor_link
