#pragma once
// Who is at the other end of a loopback TCP connection. Every local user can reach a server on 127.0.0.1, and
// TCP carries no credentials; the kernel's socket table says which user owns the client's socket. A server hands
// what only its own user may read solely to a peer owned by that user.

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace tovix::net {

// The user that owns the socket at `peer` connected to `ours` (a connection this process accepted), asked of the
// kernel's socket diagnostics; none when no socket is there or the kernel cannot be asked.
std::optional<uid_t> loopback_peer_owner(const boost::asio::ip::tcp::endpoint& ours,
                                         const boost::asio::ip::tcp::endpoint& peer);

// Whether that owner is the user this process runs as.
bool peer_is_our_user(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace tovix::net
