#include "capture/tick_pacer.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

namespace tovix_lib::capture {

std::chrono::nanoseconds tick_period(std::uint32_t hz) {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / double(hz == 0 ? 1 : hz)));
}

std::optional<TimePoint> TickSchedule::step(TimePoint now, std::chrono::nanoseconds period) {
  if (now < next_) {
    const TimePoint wait = next_;
    next_ += period;
    return wait;
  }
  if (now > next_ + 8 * period) {
    next_ = now + period;
  } else {
    next_ += period;
  }
  return std::nullopt;
}

void PreciseWaiter::begin_thread() {
  // The default 50 µs of slack would make every timer wake-up late by up to that much.
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  // On a busy machine a woken thread can wait a millisecond for a CPU. The lowest real-time priority lets the tick
  // run at once; the thread spins only the last few tens of microseconds of each tick, so it cannot hold a CPU.
  // Where the system refuses it (no privilege), the thread stays as it was.
  const sched_param lowest{::sched_get_priority_min(SCHED_FIFO)};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &lowest);
}

TimePoint PreciseWaiter::now() const { return std::chrono::steady_clock::now(); }

void PreciseWaiter::wait_until(TimePoint deadline, const std::atomic<bool>& stop) {
  const TimePoint wake = deadline - kSpin;
  if (std::chrono::steady_clock::now() < wake) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
    const timespec at{static_cast<time_t>(since_epoch / 1'000'000'000), static_cast<long>(since_epoch % 1'000'000'000)};
    // steady_clock is CLOCK_MONOTONIC on Linux.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
  while (std::chrono::steady_clock::now() < deadline && !stop.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace tovix_lib::capture
