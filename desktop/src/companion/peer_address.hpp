#pragma once
// A phone's socket address as the companion socket saw it: IPv4 or IPv6 with port. Two addresses are the same peer
// when family, address and port agree, and for IPv6 also flow information and scope id.

#include "tovix/platform/socket_address.hpp"

namespace tovix_lib::cursor_link {

using PeerAddress = tovix::platform::SocketAddress;

}  // namespace tovix_lib::cursor_link
