// The early window's listening socket, bound by an acceptor of its own and handed over as the system holds it.

#include "launcher/early_window_parts.hpp"
#include "server/listen.hpp"

namespace tovix::shell {

Result<LoopbackListener> bind_loopback(std::uint16_t preferred_port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  if (auto bound = listen_preferring(acceptor, preferred_port, 0); !bound) return std::unexpected(bound.error());
  LoopbackListener result{.socket = -1, .port = acceptor.local_endpoint().port()};
  result.socket = std::intptr_t(acceptor.release());
  return result;
}

}  // namespace tovix::shell
