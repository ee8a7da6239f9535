#pragma once
// The loopback server's listening socket.

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

#include "tovix/base/error.hpp"

namespace tovix::shell {

// Listens on 127.0.0.1: `preferred` first (when not 0), else or when it is taken `port` (0: any free one).
// Failure: "shell_bind_failed".
Result<void> listen_preferring(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t preferred, std::uint16_t port);

}  // namespace tovix::shell
