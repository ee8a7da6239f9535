// The datagram socket on loopback: a datagram and its sender, one too long for the buffer told apart, a receive that
// times out or is woken, a port already taken; and when two addresses are the same peer.

// Thread suites (the tsan preset runs them): UdpSocket

#include "tovix/platform/udp_socket.hpp"

#include <array>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;

// Only a view of `text`: a temporary string passed here lasts until the end of the full
// expression, which covers the send_to call around it.
std::span<const std::uint8_t> datagram_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(UdpSocket, ADatagramArrivesWithItsSenderAndALongOneIsToldApart) {
  // Port 0 lets the system pick a free port, so parallel runs do not collide; local_port() then
  // tells which one it was.
  auto receiver = UdpSocket::bind({127, 0, 0, 1}, 0).value();
  auto sender = UdpSocket::bind({127, 0, 0, 1}, 0).value();
  // Bounds the wait, so that a datagram that never comes fails the test instead of hanging it.
  ASSERT_TRUE(receiver->set_receive_timeout(5s));
  const auto to = SocketAddress::ipv4({127, 0, 0, 1}, receiver->local_port().value());
  ASSERT_TRUE(sender->send_to(datagram_of("PING 123456"), to));
  // Sixteen bytes hold the 11 of the first message but not the 100 of the second.
  std::array<std::uint8_t, 16> buffer{};
  const auto got = receiver->receive(buffer);
  ASSERT_EQ(got.outcome, UdpSocket::Outcome::datagram);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.size)), "PING 123456");
  EXPECT_EQ(got.from, SocketAddress::ipv4({127, 0, 0, 1}, sender->local_port().value()));
  EXPECT_EQ(got.from.text(), "127.0.0.1:" + std::to_string(*sender->local_port()));

  ASSERT_TRUE(sender->send_to(datagram_of(std::string(100, 'x')), to));
  const auto long_one = receiver->receive(buffer);
  EXPECT_EQ(long_one.outcome, UdpSocket::Outcome::oversized);
  // Only a lower bound: a size of 16, what fitted, and one of 100, what was sent, would both pass.
  EXPECT_GE(long_one.size, buffer.size());
  // What follows is whole again.
  ASSERT_TRUE(sender->send_to(datagram_of("ACK"), to));
  const auto next = receiver->receive(buffer);
  ASSERT_EQ(next.outcome, UdpSocket::Outcome::datagram);
  EXPECT_EQ(next.size, 3u);
}

TEST(UdpSocket, AQuietReceiveTimesOutAndAWokenOneReturnsAtOnce) {
  auto socket = UdpSocket::bind_any(0).value();
  ASSERT_TRUE(socket->set_receive_timeout(100ms));
  std::array<std::uint8_t, 64> buffer{};
  EXPECT_EQ(socket->receive(buffer).outcome, UdpSocket::Outcome::timed_out);

  // Far longer than the 10 s allowed at the end, so a return within that limit cannot be this
  // timeout running out.
  ASSERT_TRUE(socket->set_receive_timeout(30s));
  const auto started = std::chrono::steady_clock::now();
  std::thread waker([&] {
    // Gives the main thread time to be waiting inside receive() before the wake comes.
    std::this_thread::sleep_for(50ms);
    socket->wake();
  });
  const auto woken = socket->receive(buffer);
  // Joined before any check, as destroying a thread that is still joinable would end the process.
  waker.join();
  // A wake shows as a datagram of size 0, so the outcome alone does not tell it from one that
  // carries data.
  EXPECT_EQ(woken.outcome, UdpSocket::Outcome::datagram);
  EXPECT_EQ(woken.size, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(UdpSocket, APortAnotherSocketHoldsIsRefused) {
  // Must stay alive through the second bind, because it is what holds the port.
  auto first = UdpSocket::bind_any(0).value();
  const auto taken = UdpSocket::bind_any(first->local_port().value());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, "bind");
  EXPECT_FALSE(taken.error().message.empty());
}

TEST(SocketAddress, TwoAddressesAreOnePeerWhenEveryPartAgrees) {
  // The IPv6 loopback address, written ::1 in text.
  const std::array<std::uint8_t, 16> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const struct {
    const char* what;
    SocketAddress a, b;
    bool same;
  } cases[] = {
      {"same v4", SocketAddress::ipv4({10, 0, 0, 2}, 7), SocketAddress::ipv4({10, 0, 0, 2}, 7), true},
      {"other port", SocketAddress::ipv4({10, 0, 0, 2}, 7), SocketAddress::ipv4({10, 0, 0, 2}, 8), false},
      {"other address", SocketAddress::ipv4({10, 0, 0, 2}, 7), SocketAddress::ipv4({10, 0, 0, 3}, 7), false},
      {"same v6", SocketAddress::ipv6(v6, 7, 0, 2), SocketAddress::ipv6(v6, 7, 0, 2), true},
      {"other scope", SocketAddress::ipv6(v6, 7, 0, 2), SocketAddress::ipv6(v6, 7, 0, 3), false},
      {"other flow", SocketAddress::ipv6(v6, 7, 1, 2), SocketAddress::ipv6(v6, 7, 0, 2), false},
      {"no address", SocketAddress(), SocketAddress(), false},
  };
  // The row's name is printed when it fails. The last row shows that two addresses without a
  // family are not one peer, though nothing in them differs.
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.same) << c.what;
  // The brackets keep the port's colon apart from those of the address.
  EXPECT_EQ(SocketAddress::ipv6(v6, 443, 0, 0).text(), "[::1]:443");
  EXPECT_EQ(SocketAddress().text(), "?");
  EXPECT_EQ(dotted({192, 168, 1, 20}), "192.168.1.20");
}

}  // namespace
}  // namespace tovix::platform
