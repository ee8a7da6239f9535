// The flush threads' waiter: the early-wake margin it learns from its sleeps.

// Thread suites (the tsan preset runs them): WakeMargin

#include "capture/tick_pacer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace tovix_lib::capture {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(WakeMargin, CoversTheOvershootOfTheLastWindowAsFarAsTheSpinBudgetAllows) {
  struct Case {
    std::string what;
    std::function<nanoseconds(std::size_t)> overshoot;  // of the i-th sleep of the window
    std::function<nanoseconds(std::size_t)> period;
    std::optional<double> thread_share;  // of a core, over the window
    nanoseconds expected;
  };
  const auto every_ms = [](std::size_t) -> nanoseconds { return 1ms; };
  const auto at_30_hz = [](std::size_t) -> nanoseconds { return 33'333'333ns; };
  // 90 % of the sleeps end 50 µs late, one in ten 400 µs late.
  const auto tail = [](std::size_t i) -> nanoseconds { return i % 10 == 9 ? 400us : 50us; };
  const Case cases[] = {
      {"sleeps that end almost on time keep the smallest margin", [](std::size_t i) { return 8us + 1us * (i % 7); },
       every_ms, std::nullopt, WakeMargin::kMin},
      {"a steady 40 to 60 µs overshoot is covered whole", [](std::size_t i) { return 40us + 1us * (i % 21); }, every_ms,
       0.01, 60us + WakeMargin::kGuard},
      // Covering the 400 µs would spin 0.9 × 355 µs a tick; 3 % of 1 ms allows 0.9 × (m - 50 µs) ≤ 30 µs.
      {"a tail too costly to cover at 1000 Hz is covered as far as 3 % of the period allows", tail, every_ms,
       std::nullopt, 83us},
      {"a thread whose other work costs 1 % of a core has the whole 3 %", tail, every_ms, 0.01, 83us},
      // 2 % for the rest leaves 2 % for the spin: 0.9 × (m - 50 µs) ≤ 20 µs.
      {"a thread whose other work costs 2 % has 2 % left to spin", tail, every_ms, 0.02, 72us},
      {"a thread over its share already spins only what costs nothing", tail, every_ms, 0.06, 50us},
      {"the same tail at 30 Hz is covered whole", tail, at_30_hz, 0.01, 400us + WakeMargin::kGuard},
      {"one short period in the window sets the budget", tail,
       [](std::size_t i) -> nanoseconds { return i == 100 ? nanoseconds(1ms) : nanoseconds(33'333'333ns); },
       std::nullopt, 83us},
      {"sleeps that always end very late keep the spin bounded", [](std::size_t) -> nanoseconds { return 2ms; },
       every_ms, 0.01, WakeMargin::kMax},
      {"an early end (a clock step) counts as none", [](std::size_t) -> nanoseconds { return -5us; }, every_ms,
       std::nullopt, WakeMargin::kMin},
  };
  for (const auto& c : cases) {
    WakeMargin margin;
    for (std::size_t i = 0; i < WakeMargin::kWindow; ++i) {
      EXPECT_FALSE(margin.window_full()) << c.what;
      margin.record(c.overshoot(i), c.period(i));
    }
    EXPECT_TRUE(margin.window_full()) << c.what;
    EXPECT_EQ(margin.margin(), WakeMargin::kStart) << c.what << ": unchanged until the choice";
    margin.choose(c.thread_share);
    EXPECT_FALSE(margin.window_full()) << c.what << ": a new window begins";
    EXPECT_NEAR(double(margin.margin().count()), double(c.expected.count()), 1000.0) << c.what;
  }
}

TEST(WakeMargin, EachWindowChoosesAnewSoAQuietSpellGivesTheCpuBack) {
  WakeMargin margin;
  for (std::size_t i = 0; i < WakeMargin::kWindow; ++i) margin.record(i % 10 == 9 ? 400us : 50us, 33ms);
  margin.choose(0.01);
  EXPECT_EQ(margin.margin(), 405us);
  for (std::size_t i = 0; i < WakeMargin::kWindow; ++i) margin.record(10us, 33ms);
  margin.choose(0.01);
  EXPECT_EQ(margin.margin(), WakeMargin::kMin);
}

}  // namespace
}  // namespace tovix_lib::capture
