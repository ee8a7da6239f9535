#pragma once
// The pacing of the capture's flush threads: a schedule that advances by exactly one period per tick and skips
// ahead after a long stall, and a waiter that lands on a deadline within microseconds at a small cost: it sleeps
// on an absolute timer until shortly before the deadline and spins only the rest. (A plain spin would cost a whole
// core at 500 Hz and more, where no tick has 2 ms left to sleep.)

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tovix/base/clock.hpp"

namespace tovix_lib::capture {

using TimePoint = tovix::Clock::time_point;

std::chrono::nanoseconds tick_period(std::uint32_t hz);

class TickSchedule {
 public:
  explicit TickSchedule(TimePoint first) : next_(first) {}
  // The deadline to wait for before this tick, or nullopt when the tick is already due. A tick more than eight
  // periods late drops the missed ones; a shorter lag is caught up without waiting.
  std::optional<TimePoint> step(TimePoint now, std::chrono::nanoseconds period);
  TimePoint next() const { return next_; }

 private:
  TimePoint next_;
};

// How long before a deadline the sleep ends. A timer sleep ends late by an amount that varies with the machine and
// its load (the timer interrupt, the wake-up, the wait for a CPU); the spin after the sleep absorbs that, but every
// microsecond it spins before the deadline is CPU spent. So the margin follows the overshoot of the last window of
// sleeps: large enough for the 99th percentile of it, unless the spin that costs would exceed a fixed share of the
// period; then as large as that share allows.
class WakeMargin {
 public:
  static constexpr std::chrono::nanoseconds kStart = std::chrono::microseconds(50);
  static constexpr std::chrono::nanoseconds kMin = std::chrono::microseconds(20);
  static constexpr std::chrono::nanoseconds kMax = std::chrono::microseconds(500);
  // Slightly more than the percentile asks, so that a tick at it still lands after a short spin.
  static constexpr std::chrono::nanoseconds kGuard = std::chrono::microseconds(5);
  // The mean spin a margin may cost, as a share of the period: 3 % of a core, whatever the rate.
  static constexpr double kSpinShare = 0.03;
  static constexpr std::size_t kWindow = 256;

  std::chrono::nanoseconds margin() const { return margin_; }
  // One sleep's overshoot (how much later than asked it ended) at the given tick period; every kWindow of them the
  // margin is chosen anew, with the budget of the shortest period among them.
  void record(std::chrono::nanoseconds overshoot, std::chrono::nanoseconds period);

 private:
  std::chrono::nanoseconds margin_ = kStart;
  std::array<std::int64_t, kWindow> window_{};
  std::size_t filled_ = 0;
  std::chrono::nanoseconds shortest_period_ = std::chrono::nanoseconds::max();
};

class TickWaiter {
 public:
  virtual ~TickWaiter() = default;
  // Called once on the flush thread before its first wait.
  virtual void begin_thread() {}
  virtual TimePoint now() const = 0;
  // Returns at `deadline`, or earlier once `stop` is set.
  virtual void wait_until(TimePoint deadline, const std::atomic<bool>& stop) = 0;
};

// The machine's waiter on the monotonic clock (the clock of tovix::system_clock()). One instance serves any number
// of flush threads: what it learns about the sleeps is kept per thread.
class PreciseWaiter final : public TickWaiter {
 public:
  // The calling thread's scheduling: timer slack, then real-time priority where allowed, else a short fair slice.
  void begin_thread() override;
  TimePoint now() const override;
  void wait_until(TimePoint deadline, const std::atomic<bool>& stop) override;
  // The calling thread's current early-wake margin.
  static std::chrono::nanoseconds margin();
};

}  // namespace tovix_lib::capture
