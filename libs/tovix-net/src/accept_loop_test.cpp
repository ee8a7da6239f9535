// A failure other than a lack of descriptors ends the accept loop and is reported.

// Thread suites (the tsan preset runs them): AcceptLoop

#include "tovix/net/accept_loop.hpp"

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace tovix::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(AcceptLoop, AnyOtherFailureEndsItAndIsReported) {
  asio::io_context io;
  tcp::acceptor acceptor(io);  // never opened: accepting fails at once
  acceptor.open(tcp::v4());
  std::atomic<bool> failed{false};
  AcceptLoop loop(
      acceptor, {.log_target = "test"}, [](tcp::socket) {}, [&](const boost::system::error_code&) { failed = true; });
  loop.start();
  io.run();
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tovix::net
