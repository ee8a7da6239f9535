/*
 * Makes the acceptor listen on loopback in up to two tries, the second starting from a closed
 * acceptor.
 */
#include "listen.hpp"

#include "server/native_socket.hpp"
#include "tovix/base/log.hpp"

namespace tovix::shell {
namespace asio = boost::asio;

namespace {

// Each step runs only while `ec` is clear, so the message names the first failure; the acceptor
// may then still be open.
Result<void> listen_on(asio::ip::tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  // Must precede bind to affect it.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("shell_bind_failed", "bind 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  keep_from_children(acceptor.native_handle());
  return {};
}

}  // namespace

Result<void> listen_preferring(asio::ip::tcp::acceptor& acceptor, std::uint16_t preferred, std::uint16_t port) {
  // With port 0 and preferred 5000, 5000 is tried before 0; with port 8080, preferred is ignored.
  if (port == 0 && preferred != 0) {
    auto bound = listen_on(acceptor, preferred);
    if (bound) return {};
    tovix::log::emit("tovix_shell::server", tovix::log::Level::info, "shell: the port is taken; using a free one",
                     {{"port", preferred}, {"error", bound.error().message}});
    boost::system::error_code ignored;
    // Opening an acceptor that is still open fails, so the retry needs this.
    acceptor.close(ignored);
  }
  return listen_on(acceptor, port);
}

}  // namespace tovix::shell
