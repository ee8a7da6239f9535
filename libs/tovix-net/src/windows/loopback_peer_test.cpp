// The owner of a loopback peer is read from the system's TCP table: our own connection is ours, from an IPv4 or a
// dual-stack socket, and a socket that is not there has no owner.

#include "tovix/net/loopback_peer.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

namespace tovix::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(LoopbackPeer, OurOwnConnectionIsOwnedByOurUserFromAnIpv4OrADualStackSocket) {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  tcp::socket plain(io);
  plain.connect(acceptor.local_endpoint());
  tcp::socket dual(io, tcp::v6());
  dual.set_option(asio::ip::v6_only(false));
  dual.connect(tcp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::make_address_v4("127.0.0.1")),
                             acceptor.local_endpoint().port()));
  for (int client = 0; client < 2; ++client) {
    tcp::socket accepted = acceptor.accept();
    EXPECT_TRUE(peer_is_our_user(accepted.local_endpoint(), accepted.remote_endpoint())) << client;
  }
}

TEST(LoopbackPeer, ASocketThatIsNotThereHasNoOwner) {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  EXPECT_FALSE(peer_is_our_user(accepted.local_endpoint(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 1)));
}

}  // namespace
}  // namespace tovix::net
