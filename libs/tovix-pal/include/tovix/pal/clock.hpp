#pragma once
// Monotonic time and sleeping, injected wherever the accessory layer paces or times requests, so tests
// run its pauses and step timings on fake time.

#include <chrono>
#include <cstdint>

namespace tovix::pal {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override;
};

// Whole microseconds from `start` to `end`; 0 when the clock went backwards.
std::uint64_t elapsed_micros(Clock::time_point start, Clock::time_point end);

// start + milliseconds, or the clock's last instant when that cannot be represented.
Clock::time_point saturating_deadline(Clock::time_point start, std::uint64_t milliseconds);

}  // namespace tovix::pal
