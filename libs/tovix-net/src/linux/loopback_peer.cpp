#include "tovix/net/loopback_peer.hpp"

#include "loopback_peer_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "tovix/base/descriptor.hpp"

namespace tovix::net {
namespace {

namespace ip = boost::asio::ip;

// The address as the kernel's socket id holds it: network-order bytes, an IPv4 one in the first word.
void put_address(const ip::address& address, __be32 (&into)[4]) {
  std::memset(into, 0, sizeof into);
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(into, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(into, bytes.data(), bytes.size());
  }
}

}  // namespace

// Asks for the one socket whose own end is `peer` and whose far end is `ours`. IPv4 and IPv6 sockets share the
// kernel's table, so a v4 server finds a client's dual-stack socket by its IPv4 ends too.
std::optional<uid_t> loopback_peer_owner(const ip::tcp::endpoint& ours, const ip::tcp::endpoint& peer) {
  if (ours.address().is_v4() != peer.address().is_v4()) return std::nullopt;
  const int family = ours.address().is_v4() ? AF_INET : AF_INET6;
  tovix::Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } asked{};
  asked.header.nlmsg_len = sizeof asked;
  asked.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  asked.header.nlmsg_flags = NLM_F_REQUEST;
  asked.request.sdiag_family = std::uint8_t(family);
  asked.request.sdiag_protocol = IPPROTO_TCP;
  asked.request.idiag_states = ~0u;
  asked.request.id.idiag_sport = htons(peer.port());
  asked.request.id.idiag_dport = htons(ours.port());
  put_address(peer.address(), asked.request.id.idiag_src);
  put_address(ours.address(), asked.request.id.idiag_dst);
  asked.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  asked.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &asked, sizeof asked, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
      ssize_t(sizeof asked))
    return std::nullopt;
  alignas(nlmsghdr) std::array<char, 8192> answer;
  ssize_t got;
  do {
    got = ::recv(diag.get(), answer.data(), answer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < ssize_t(sizeof(nlmsghdr))) return std::nullopt;
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
  // No such socket comes back as an error message (ENOENT).
  if (!NLMSG_OK(header, std::size_t(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  // A socket its process has closed belongs to no file any more (inode 0), and once the kernel has turned it into a
  // small time-wait record it reports uid 0, as if root had made it: a client that connects, sends and closes before
  // we ask would pass for root's. Only a socket a process still holds has an owner to tell.
  if (found->idiag_inode == 0) return std::nullopt;
  return uid_t(found->idiag_uid);
}

bool peer_is_our_user(const ip::tcp::endpoint& ours, const ip::tcp::endpoint& peer) {
  const auto owner = loopback_peer_owner(ours, peer);
  return owner && *owner == ::geteuid();
}

}  // namespace tovix::net
