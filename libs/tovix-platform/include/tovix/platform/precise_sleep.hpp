#pragma once
// Sleeps to a deadline on the steady clock that wake as close after it as the system can, for a thread that paces
// itself at up to a thousand ticks a second (the capture's flush threads), and the thread's own CPU time, by which
// such a thread measures what its waiting costs.
//
// Linux: the calling thread's timer slack at 1 µs, the lowest real-time priority where the system grants it (else
// the fair scheduler's short slice), and clock_nanosleep to the absolute time. Windows: the system timer at 1 ms
// (timeBeginPeriod) while the sleeper lives, the thread above normal priority, and a high-resolution waitable timer.

#include <chrono>
#include <cstdint>
#include <optional>

namespace tovix::platform {

// Made on the thread that sleeps, and used on that thread alone.
class PreciseSleeper {
 public:
  // Readies the calling thread's scheduling for exact wake-ups; what the system refuses is left as it is.
  PreciseSleeper();
  ~PreciseSleeper();
  PreciseSleeper(const PreciseSleeper&) = delete;
  PreciseSleeper& operator=(const PreciseSleeper&) = delete;

  // Returns once `wake` has passed (at once when it has).
  void sleep_until(std::chrono::steady_clock::time_point wake) const;

 private:
  [[maybe_unused]] std::intptr_t timer_ = 0;  // the waitable timer (Windows; Linux has none)
};

// The CPU time the calling thread has used; none where the system does not say.
std::optional<std::chrono::nanoseconds> thread_cpu_time();

}  // namespace tovix::platform
