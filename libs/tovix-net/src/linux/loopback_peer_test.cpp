// The owner of a loopback peer is asked of the kernel: our own connection is ours, one made by a
// process of another user is that user's, and a socket that is not there, or that its process has closed, has no
// owner.

#include "tovix/net/loopback_peer.hpp"

#include "loopback_peer_owner.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <gtest/gtest.h>

#include "foreign_client.hpp"

namespace tovix::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  // Gives up after ten seconds, rather than hang on a client that never came.
  tcp::socket accept() {
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return acceptor.accept();
  }
};

TEST(LoopbackPeer, OurOwnConnectionIsOwnedByOurUserFromAnIpv4OrADualStackSocket) {
  Listener server;
  const auto port = server.acceptor.local_endpoint().port();
  tcp::socket plain(server.io);
  plain.connect(server.acceptor.local_endpoint());
  tcp::socket dual(server.io, tcp::v6());
  dual.set_option(asio::ip::v6_only(false));
  dual.connect(
      tcp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::make_address_v4("127.0.0.1")), port));
  for (int client = 0; client < 2; ++client) {
    tcp::socket accepted = server.accept();
    EXPECT_EQ(loopback_peer_owner(accepted.local_endpoint(), accepted.remote_endpoint()), ::geteuid()) << client;
    EXPECT_TRUE(peer_is_our_user(accepted.local_endpoint(), accepted.remote_endpoint())) << client;
  }
}

TEST(LoopbackPeer, AConnectionFromAnotherUsersProcessIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start a process as another user";
  Listener server;
  testing::ForeignClient stranger(server.acceptor.local_endpoint().port(), "");
  ASSERT_TRUE(stranger.started());
  tcp::socket accepted = server.accept();
  EXPECT_EQ(loopback_peer_owner(accepted.local_endpoint(), accepted.remote_endpoint()), 65534u);
  EXPECT_FALSE(peer_is_our_user(accepted.local_endpoint(), accepted.remote_endpoint()));
  accepted.close();  // the stranger reads to the end and goes
  EXPECT_EQ(stranger.answer(), "");
}

// A client that closes its end before it is asked about leaves the kernel a record without an owner, which the
// kernel reports as root's: it is nobody's, whoever runs the server.
TEST(LoopbackPeer, AClientThatHasClosedItsEndHasNoOwner) {
  Listener server;
  tcp::socket client(server.io);
  client.connect(server.acceptor.local_endpoint());
  tcp::socket accepted = server.accept();
  client.close();
  const auto ours = accepted.local_endpoint();
  const auto peer = accepted.remote_endpoint();
  EXPECT_EQ(loopback_peer_owner(ours, peer), std::nullopt);
  EXPECT_FALSE(peer_is_our_user(ours, peer));
  accepted.close();  // and after our end too, when only the time-wait record is left
  EXPECT_EQ(loopback_peer_owner(ours, peer), std::nullopt);
}

TEST(LoopbackPeer, ASocketThatIsNotThereHasNoOwner) {
  Listener server;
  tcp::socket client(server.io);
  client.connect(server.acceptor.local_endpoint());
  tcp::socket accepted = server.accept();
  const tcp::endpoint gone(asio::ip::make_address_v4("127.0.0.1"), 1);
  EXPECT_EQ(loopback_peer_owner(accepted.local_endpoint(), gone), std::nullopt);
  EXPECT_FALSE(peer_is_our_user(accepted.local_endpoint(), gone));
}

}  // namespace
}  // namespace tovix::net
