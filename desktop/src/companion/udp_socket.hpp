#pragma once
// The companion link's UDP socket: bound on every IPv4 address, with a receive time-out, and a receive that tells a
// datagram longer than the buffer apart so that a cut datagram is never parsed. Sends need no lock.

#include "companion/peer_address.hpp"
#include "tovix/platform/udp_socket.hpp"

namespace tovix_lib::cursor_link {

using UdpSocket = tovix::platform::UdpSocket;

}  // namespace tovix_lib::cursor_link
