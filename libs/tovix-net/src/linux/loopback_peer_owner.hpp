#pragma once
// The user that owns a loopback peer's socket, as the kernel's socket diagnostics say.

#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace tovix::net {

// The user that owns the socket at `peer` connected to `ours` (a connection this process accepted); none when no
// socket is there or the kernel cannot be asked.
std::optional<uid_t> loopback_peer_owner(const boost::asio::ip::tcp::endpoint& ours,
                                         const boost::asio::ip::tcp::endpoint& peer);

}  // namespace tovix::net
