// A state's limits: the idle one moves with progress, the total one does not, and a cleared deadline never fires.

// Thread suites (the tsan preset runs them): StateDeadline

#include "tovix/net/state_deadline.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace tovix::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StateDeadline, TheTotalLimitEndsAStateThatKeepsMakingProgress) {
  asio::io_context io;
  Clock::time_point fired{};
  StateDeadline deadline(io.get_executor(), [&] { fired = Clock::now(); });
  const auto entered = Clock::now();
  deadline.enter({.idle = 100ms, .total = 300ms});
  asio::steady_timer tick(io);
  std::function<void()> step = [&] {  // progress every 20 ms, well within the idle limit
    deadline.progress();
    if (fired == Clock::time_point{}) {
      tick.expires_after(20ms);
      tick.async_wait([&](boost::system::error_code) { step(); });
    }
  };
  step();
  io.run();
  EXPECT_GE(fired - entered, 300ms) << "progress kept the idle limit away; the total one ended it";
}

TEST(StateDeadline, TheIdleLimitEndsAStateWithoutProgressAndClearStopsBoth) {
  asio::io_context io;
  int fired = 0;
  StateDeadline deadline(io.get_executor(), [&] { ++fired; });
  deadline.enter({.idle = 30ms, .total = 0ms});
  io.run();
  EXPECT_EQ(fired, 1);
  io.restart();
  deadline.enter({.idle = 30ms, .total = 30ms});
  deadline.clear();
  asio::steady_timer after(io, 100ms);
  after.async_wait([](boost::system::error_code) {});
  io.run();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace tovix::net
