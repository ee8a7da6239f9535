/*
 * Exercises the real clock, the fake clock, the polling helper and the deadline arithmetic.
 * Blocking waits run on a std::async thread while the test thread requests a stop or moves fake
 * time. With the fake clock, reached_wait orders the two threads, so time moves only after the
 * wait has been recorded.
 */
#include "tovix/base/clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/fake_clock.hpp"

namespace tovix {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, AStopRequestCutsAWaitShortAndAnUnstoppedWaitRunsOut) {
  const Clock& clock = system_clock();
  std::stop_source stop;
  auto waiting = std::async(std::launch::async,
                            [&] { return clock.wait_for(std::chrono::hours(1), stop.get_token()); });
  // The request may land before or during the wait; the token remembers it, so either order must
  // end the hour early.
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());

  const auto start = clock.now();
  EXPECT_TRUE(clock.wait_for(5ms, std::stop_token{}));
  EXPECT_GE(clock.now() - start, 5ms);
  EXPECT_FALSE(clock.wait_for(0ms, stop.get_token())) << "a stop asked for before the wait still counts";
}

TEST(FakeClock, SleepsMoveTimeAndCalendarTimeFollowsIt) {
  FakeClock clock;
  EXPECT_EQ(clock.now(), FakeClock::kStart);
  EXPECT_EQ(clock.unix_ms(), 1767225600000);
  std::vector<std::size_t> hooked;
  clock.on_sleep([&](std::size_t n) { hooked.push_back(n); });
  clock.sleep_for(100ms);
  clock.sleep_for(25ms);
  EXPECT_EQ(hooked, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(clock.now(), FakeClock::kStart + 125ms);
  EXPECT_EQ(clock.unix_ms(), 1767225600125);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{100ms, 25ms}));
  clock.set_wall(Clock::wall_time(std::chrono::seconds(10)));
  // The calendar was pinned to 10 s at the current monotonic time, so one more millisecond reads
  // as 10001.
  clock.advance(1ms);
  EXPECT_EQ(clock.unix_ms(), 10001);
  EXPECT_EQ(clock.now(), FakeClock::kStart + 126ms) << "setting the calendar leaves monotonic time alone";
  clock.step_each_read(1s);
  // The step is applied before the read returns, so the first look already shows 126 + 1000 ms.
  EXPECT_EQ(clock.now(), FakeClock::kStart + 1126ms);
  EXPECT_EQ(clock.now(), FakeClock::kStart + 2126ms);
}

TEST(FakeClock, AWaitHoldsItsThreadUntilTimeReachesTheDeadlineOrStopIsAsked) {
  FakeClock clock;
  std::stop_source stop;
  auto first = std::async(std::launch::async, [&] { return clock.wait_for(2000ms, stop.get_token()); });
  // Advancing sooner could let the wait compute its deadline from the moved time: 1999 + 2000 =
  // 3999 ms, which the later 1 ms step would not reach.
  ASSERT_TRUE(clock.reached_wait(1));
  clock.advance(1999ms);
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout) << "a millisecond short of the deadline";
  clock.advance(1ms);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get());

  auto second = std::async(std::launch::async, [&] { return clock.wait_for(2000ms, stop.get_token()); });
  // The count covers the clock's whole life, so the second wait is number 2.
  ASSERT_TRUE(clock.reached_wait(2));
  stop.request_stop();
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(second.get());
  EXPECT_EQ(clock.waits(), (std::vector<std::chrono::nanoseconds>{2000ms, 2000ms}));
}

TEST(Eventually, ReturnsOnceTheConditionHoldsOrFalseAtTheLimit) {
  int looks = 0;
  EXPECT_TRUE(eventually([&] { return ++looks == 3; }));
  EXPECT_EQ(looks, 3);
  EXPECT_FALSE(eventually([] { return false; }, 20ms));
}

TEST(ClockArithmetic, ElapsedAndDeadlinesNeverWrap) {
  const Clock::time_point t0{std::chrono::seconds(5)};
  EXPECT_EQ(elapsed_micros(t0, t0 + 1530us), 1530u);
  EXPECT_EQ(elapsed_micros(t0 + 1ms, t0), 0u);
  EXPECT_EQ(saturating_deadline(t0, 250), t0 + 250ms);
  // The request exceeds the room left after t0, so the farthest time point comes back.
  EXPECT_EQ(saturating_deadline(t0, UINT64_MAX), Clock::time_point::max());
}

}  // namespace
}  // namespace tovix
