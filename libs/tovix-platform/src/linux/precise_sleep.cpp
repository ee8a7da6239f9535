#include "tovix/platform/precise_sleep.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

#include "tovix/base/named_thread.hpp"

namespace tovix::platform {

PreciseSleeper::PreciseSleeper() {
  // The default 50 µs of slack would make every timer wake-up late by up to that much.
  ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  // On a busy machine a woken thread can wait milliseconds for a CPU. The lowest real-time priority lets the tick
  // run at once; the thread spins only the last tens of microseconds of each tick, so it cannot hold a CPU.
  // Where the system refuses it (an ordinary user), the short slice is the fair scheduler's nearest equivalent.
  const sched_param lowest{::sched_get_priority_min(SCHED_FIFO)};
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &lowest) != 0) (void)tovix::ask_short_fair_slice();
}

PreciseSleeper::~PreciseSleeper() = default;

void PreciseSleeper::sleep_until(std::chrono::steady_clock::time_point wake) const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
  const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  // steady_clock is CLOCK_MONOTONIC on Linux.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

std::optional<std::chrono::nanoseconds> thread_cpu_time() {
  timespec t{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::nullopt;
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace tovix::platform
