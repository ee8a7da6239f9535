/*
 * Checks the engine clock, the random source, its seeds and the timer table, with time faked
 * except where the system clock itself is read. The timer tests share a fixture that joins a fake
 * clock to a runtime reading it: they schedule callbacks, jump the clock to a chosen millisecond,
 * fire what is due, then compare the calls made and the next deadline.
 */
#include "engine/rt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/testing/fakes.hpp"

namespace tovix_lib::runtime_engine::rt {
namespace {

using testing::FakeClock;

// `clock` is declared before `runtime`, whose initializer takes its handle. The callbacks from
// `note` hold `this`, so a Timeline must stay where it is until they have run.
struct Timeline {
  FakeClock clock;
  EngineRuntime runtime{clock.handle(), std::make_unique<EngineRng>(1)};
  std::vector<std::string> fired;

  // The time is read when the callback fires, not when it is scheduled: a deadline of 120 reached
  // by a jump to 125 is recorded as "late@125".
  OneShot note(std::string what) {
    return
        [this, what = std::move(what)] { fired.push_back(what + "@" + std::to_string(static_cast<int>(clock.now()))); };
  }
  // Jumps straight to `ms` without stopping at the deadlines in between, so overdue timers all
  // fire at this one time.
  void run_at(double ms) {
    clock.set(ms);
    runtime.fire_due();
  }
};

TEST(EngineRng, XorshiftStarValuesFromSeedOne) {
  // Worked by hand from the algorithm: x=1 → 0x2000001 after the three shifts.
  EngineRng rng(1);
  // From x=1 only the left shift changes anything: 1 >> 12 is 0, and 0x2000001 >> 27 is 0 as well.
  // The state keeps this value from before the multiplication.
  const double first = rng.next();
  EXPECT_EQ(rng.state(), 0x2000001ULL);
  const std::uint64_t out = 0x2000001ULL * 0x2545F4914F6CDD1DULL;
  EXPECT_EQ(first, static_cast<double>(out >> 11) * 0x1.0p-53);

  // Equal seeds have to give equal draws, which is what lets a run be replayed.
  EngineRng a(0xDEADBEEF), b(0xDEADBEEF);
  for (int i = 0; i < 1000; ++i) {
    const double v = a.next();
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
    ASSERT_EQ(v, b.next());
  }
}

TEST(EngineRng, SeedsFromTheWallClock) {
  EXPECT_EQ(seed_from_wall_clock(std::nullopt), 0x9E3779B97F4A7C15ULL);  // before 1970
  EXPECT_EQ(seed_from_wall_clock(0), 1u);                                // exactly the epoch
  EXPECT_EQ(seed_from_wall_clock(~0ULL), 0u);                            // wraps
  EXPECT_NE(seed_now(), kFallbackSeed);
}

TEST(EngineRuntime, IdsStartAtOneAndAreNeverReused) {
  Timeline t;
  EXPECT_EQ(t.runtime.schedule_timer(10, t.note("a")), 1u);
  EXPECT_EQ(t.runtime.schedule_repeating(10, std::make_shared<std::function<void()>>([] {})), 2u);
  // Id 2 is free again after this, yet the next timer gets 3: both kinds of timer draw on one
  // counter that only goes up.
  t.runtime.cancel_timer(2);
  EXPECT_EQ(t.runtime.schedule_timer(10, t.note("b")), 3u);
}

TEST(EngineRuntime, FiresByDeadlineThenByIdWithFreshClockReadings) {
  Timeline t;
  t.clock.set(100);
  t.runtime.schedule_timer(20, t.note("late"));   // id 1, deadline 120
  t.runtime.schedule_timer(10, t.note("tie-1"));  // id 2, deadline 110
  t.runtime.schedule_timer(10, t.note("tie-2"));  // id 3, deadline 110
  t.runtime.schedule_timer(-5, t.note("neg"));    // id 4, deadline 100
  t.runtime.schedule_timer(NAN, t.note("nan"));   // id 5, deadline 100
  EXPECT_EQ(t.runtime.next_deadline(), 100.0);

  t.run_at(100);
  EXPECT_EQ(t.fired, (std::vector<std::string>{"neg@100", "nan@100"}));
  // All three are due in one pass; 110 comes before 120, so ids 2 and 3 fire ahead of id 1
  // although it was scheduled first.
  t.run_at(125);
  EXPECT_EQ(t.fired, (std::vector<std::string>{"neg@100", "nan@100", "tie-1@125", "tie-2@125", "late@125"}));
  EXPECT_EQ(t.runtime.next_deadline(), std::nullopt);
}

TEST(EngineRuntime, ZeroDelayScheduledByACallbackFiresInTheSamePass) {
  Timeline t;
  // The inner deadline is 5 + 0 = 5, already due when `fire_due` looks again after this callback.
  t.runtime.schedule_timer(5, [&] { t.runtime.schedule_timer(0, t.note("chained")); });
  t.run_at(5);
  EXPECT_EQ(t.fired, (std::vector<std::string>{"chained@5"}));
}

TEST(EngineRuntime, RepeatingTimerCatchesUpWithoutDrift) {
  Timeline t;
  int calls = 0;
  t.runtime.schedule_repeating(16, std::make_shared<std::function<void()>>([&] { ++calls; }));
  t.run_at(50);  // deadlines 16, 32, 48
  EXPECT_EQ(calls, 3);
  // 48 + 16, counted from the last deadline; counting from the time of the call would give 66.
  EXPECT_EQ(t.runtime.next_deadline(), 64.0);

  Timeline fast;
  int ticks = 0;
  fast.runtime.schedule_repeating(0.2, std::make_shared<std::function<void()>>([&] { ++ticks; }));
  // Deadlines 1 to 5 are all due, the last one because a deadline equal to now counts.
  fast.run_at(5);  // clamped to 1 ms
  EXPECT_EQ(ticks, 5);
}

TEST(EngineRuntime, CancelStopsTimersIncludingARepeatingOneFromItsOwnCallback) {
  Timeline t;
  int calls = 0;
  std::uint64_t id = 0;
  // `id` is captured by reference because it is assigned only after scheduling returns. The second
  // call, for deadline 20, removes the entry already re-armed for 30; without that the pass to 100
  // would make ten calls.
  id = t.runtime.schedule_repeating(10, std::make_shared<std::function<void()>>([&] {
                                      if (++calls == 2) t.runtime.cancel_timer(id);
                                    }));
  const auto once = t.runtime.schedule_timer(1, t.note("once"));
  t.run_at(100);
  EXPECT_EQ(calls, 2);
  t.runtime.cancel_timer(once);   // already fired
  t.runtime.cancel_timer(12345);  // unknown
  EXPECT_EQ(t.runtime.timer_count(), 0u);

  bool dropped_uncalled = true;
  const auto pending = t.runtime.schedule_timer(5, [&] { dropped_uncalled = false; });
  t.runtime.cancel_timer(pending);
  t.run_at(200);
  EXPECT_TRUE(dropped_uncalled);
}

// Engine time comes from whole nanoseconds, so it is never NaN; NaN and infinite delays leave no NaN deadline
// behind either, and the fatal check on a NaN deadline stays a guard only.
TEST(EngineRuntime, NoDelayOrIntervalMakesANanDeadline) {
  Timeline t;
  t.clock.set(5);
  t.runtime.schedule_timer(NAN, [] {});
  t.runtime.schedule_timer(INFINITY, [] {});
  t.runtime.schedule_repeating(NAN, std::make_shared<std::function<void()>>([] {}));
  t.runtime.schedule_repeating(INFINITY, std::make_shared<std::function<void()>>([] {}));
  // The four deadlines are 5, infinity, 6 and infinity.
  EXPECT_EQ(t.runtime.next_deadline(), 5.0);
  // The one-shot fires and the repeating timer runs for 6, 7, 8, 9 and 10; the infinite deadlines
  // never come due.
  t.run_at(10);
  EXPECT_EQ(t.runtime.next_deadline(), 11.0) << "the NaN interval counts as 1 ms";
}

TEST(EngineClock, StartsNearZeroAndNeverGoesBack) {
  EngineClock clock(tovix::shared_system_clock());
  const double a = clock.now();
  const double b = clock.now();
  EXPECT_GE(a, 0.0);
  EXPECT_LT(a, 1000.0);
  EXPECT_GE(b, a);
}

TEST(EngineClock, ReadsFractionalMillisecondsSinceItsStartAndZeroBeforeIt) {
  auto time = std::make_shared<tovix::FakeClock>();
  // Moved on before the engine clock is built, so the 0 below shows that time counts from
  // construction and not from the source clock's own start.
  time->advance(std::chrono::seconds(3));
  EngineClock clock(time);
  EXPECT_EQ(clock.now(), 0.0);
  time->advance(std::chrono::microseconds(16'670));
  EXPECT_EQ(clock.now(), 16.67);
  time->set(tovix::FakeClock::kStart);
  EXPECT_EQ(clock.now(), 0.0) << "a clock that went back reads as the start";
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::rt
