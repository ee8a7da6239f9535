#pragma once
// The pacing of the capture's flush threads: a schedule that advances by exactly one period per tick and skips
// ahead after a long stall, and a waiter that lands on a deadline within microseconds at a small cost: it sleeps
// on an absolute timer until shortly before the deadline and spins only the last few tens of microseconds. (A plain
// spin would cost a whole core at 500 Hz and more, where no tick has 2 ms left to sleep.)

#include <atomic>
#include <chrono>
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

class TickWaiter {
 public:
  virtual ~TickWaiter() = default;
  // Called once on the flush thread before its first wait.
  virtual void begin_thread() {}
  virtual TimePoint now() const = 0;
  // Returns at `deadline`, or earlier once `stop` is set.
  virtual void wait_until(TimePoint deadline, const std::atomic<bool>& stop) = 0;
};

// The machine's waiter on the monotonic clock (the clock of tovix::system_clock()).
class PreciseWaiter final : public TickWaiter {
 public:
  // How long before a deadline the sleep ends and the spin begins.
  static constexpr std::chrono::microseconds kSpin{50};
  void begin_thread() override;  // lowers the thread's timer slack, so the sleep ends on time
  TimePoint now() const override;
  void wait_until(TimePoint deadline, const std::atomic<bool>& stop) override;
};


}  // namespace tovix_lib::capture
