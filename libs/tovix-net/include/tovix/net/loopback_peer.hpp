#pragma once
// Who is at the other end of a loopback TCP connection. Every local user can reach a server on 127.0.0.1, and
// TCP carries no credentials; the system's table of sockets says who owns the client's socket (its user on Linux,
// its process on Windows, whose user is then asked). A server hands what only its own user may read solely to a
// peer owned by that user.

#include <boost/asio/ip/tcp.hpp>

namespace tovix::net {

// Whether the socket at `peer` connected to `ours` (a connection this process accepted) is owned by the user this
// process runs as; false when no socket is there or the system cannot be asked.
bool peer_is_our_user(const boost::asio::ip::tcp::endpoint& ours, const boost::asio::ip::tcp::endpoint& peer);

}  // namespace tovix::net
