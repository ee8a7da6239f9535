#pragma once
// The loopback server's socket as the system holds it, for what Asio leaves to us: keeping it from the programs we
// start, and closing one that no acceptor took.

#include <boost/asio/ip/tcp.hpp>

namespace tovix::shell {

using NativeSocket = boost::asio::ip::tcp::acceptor::native_handle_type;

// Asio leaves its sockets to every child we start: a browser outliving us would keep our port taken.
void keep_from_children(NativeSocket socket);
void close_native_socket(NativeSocket socket);

}  // namespace tovix::shell
