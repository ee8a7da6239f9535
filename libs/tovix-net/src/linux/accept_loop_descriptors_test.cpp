// Accepting out of descriptors rests and serves the waiting client once one is free. Running out of descriptors is
// a POSIX process's limit (Windows gives sockets no such table).

// Thread suites (the tsan preset runs them): AcceptLoop

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "descriptors_used_up.hpp"
#include "loopback_client.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/net/accept_loop.hpp"

namespace tovix::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

TEST(AcceptLoop, OutOfDescriptorsItRestsAndTakesTheWaitingClientOnceOneIsFree) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  std::atomic<int> accepted{0};
  std::atomic<bool> failed{false};
  std::atomic<int> attempts{0};  // each accept the loop begins asks for the socket's executor first
  AcceptLoop loop(
      acceptor,
      {.pause = 50ms,
       .log_target = "test",
       .socket_executor =
           [&] {
             ++attempts;
             return asio::any_io_executor(io.get_executor());
           }},
      [&](tcp::socket) { ++accepted; }, [&](const boost::system::error_code&) { failed = true; });
  loop.start();
  std::thread runner([&] { io.run(); });
  const std::uint16_t port = acceptor.local_endpoint().port();
  int client = -1;
  {
    tovix::testing::DescriptorsUsedUp used_up(1);
    client = tovix::testing::connect_from("127.0.0.2", port);
    ASSERT_GE(client, 0);
    // Watched over several of its tries once it has met the lack of descriptors: a loop that tried again at once
    // would burn most of the time between them.
    EXPECT_TRUE(tovix::eventually([&] { return attempts >= 2; }));
    const int tried = attempts;
    const auto cpu_before = tovix::testing::process_cpu_time();
    const auto watch_start = std::chrono::steady_clock::now();
    EXPECT_TRUE(tovix::eventually([&] { return attempts >= tried + 6; }));
    EXPECT_LT(tovix::testing::process_cpu_time() - cpu_before, (std::chrono::steady_clock::now() - watch_start) / 5)
        << "it rests rather than spins";
    EXPECT_EQ(accepted, 0);
  }
  EXPECT_TRUE(tovix::eventually([&] { return accepted == 1; }, 5s));
  EXPECT_FALSE(failed);
  asio::post(io, [&] {
    loop.stop();
    acceptor.close();
  });
  runner.join();
  ::close(client);
}

}  // namespace
}  // namespace tovix::net
