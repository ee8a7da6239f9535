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
// sleeps: large enough for the 99th percentile of it, unless the spin that costs would exceed its budget; then as
// large as the budget allows. The spin's budget is 3 % of the period, less whatever the thread's other work
// (sleeping, waking, the tick itself) costs above 1 %, so that the thread stays within 4 % of a core.
class WakeMargin {
 public:
  static constexpr std::chrono::nanoseconds kStart = std::chrono::microseconds(50);
  static constexpr std::chrono::nanoseconds kMin = std::chrono::microseconds(20);
  static constexpr std::chrono::nanoseconds kMax = std::chrono::microseconds(500);
  // Slightly more than the percentile asks, so that a tick at it still lands after a short spin.
  static constexpr std::chrono::nanoseconds kGuard = std::chrono::microseconds(5);
  static constexpr double kSpinShare = 0.03;    // of the period, at most
  static constexpr double kThreadShare = 0.04;  // of a core, for the whole thread
  static constexpr std::size_t kWindow = 256;

  std::chrono::nanoseconds margin() const { return margin_; }
  // One sleep's overshoot (how much later than asked it ended) at the given tick period.
  void record(std::chrono::nanoseconds overshoot, std::chrono::nanoseconds period);
  bool window_full() const { return filled_ == kWindow; }
  // Chooses the margin for the next window from a full one and starts a new window. `thread_share`, when known,
  // is the share of a core the thread used over the window, spin included.
  void choose(std::optional<double> thread_share);

 private:
  // The mean spin of margin m over the window: the part of m that each sleep's overshoot did not use up.
  double spin_cost(const std::array<std::int64_t, kWindow>& sorted, std::int64_t m) const;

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
