// The precise sleep wakes after its deadline, never before, and soon after it; a deadline already past returns at
// once. The thread's CPU time grows with the work it does, not with its sleeps.

// Thread suites (the tsan preset runs them): PreciseSleep

#include "tovix/platform/precise_sleep.hpp"

#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// On a thread of its own: the sleeper changes its thread's scheduling.
TEST(PreciseSleep, WakesAfterTheDeadlineAndSoonAfterIt) {
  std::thread([] {
    const PreciseSleeper sleeper;
    for (const auto wait : {2ms, 5ms, 20ms}) {
      const auto wake = Clock::now() + wait;
      sleeper.sleep_until(wake);
      const auto woke = Clock::now();
      EXPECT_GE(woke, wake);
      // A busy machine may be late by milliseconds; a sleep that ignored its deadline would take far longer.
      EXPECT_LT(woke - wake, 500ms);
    }
    const auto started = Clock::now();
    sleeper.sleep_until(started - 1s);
    EXPECT_LT(Clock::now() - started, 100ms);
  }).join();
}

TEST(PreciseSleep, TheThreadsCpuTimeCountsItsWork) {
  const auto before = thread_cpu_time();
  ASSERT_TRUE(before);
  const auto until = Clock::now() + 50ms;
  volatile std::uint64_t spins = 0;
  while (Clock::now() < until) spins = spins + 1;
  const auto after = thread_cpu_time();
  ASSERT_TRUE(after);
  EXPECT_GT(*after, *before);
}

}  // namespace
}  // namespace tovix::platform
