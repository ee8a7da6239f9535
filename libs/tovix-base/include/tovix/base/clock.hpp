#pragma once
// The one sense of time: monotonic instants for pacing and timeouts, the calendar time for stamps, and pauses
// that a stop request cuts short. Whatever is timed takes a Clock, so its tests run on a FakeClock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tovix {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using wall_time = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  virtual wall_time wall_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) const = 0;
  // Waits until `deadline`; false when `stop` was requested before or during the wait.
  virtual bool wait_until(time_point deadline, std::stop_token stop) const = 0;

  // One wait on `changed`, with `lock` held, that ends no later than `deadline` on this clock; false once the
  // deadline has come. It may also end early (a notification, or none): the caller checks what it waits for and
  // waits again. A channel's timed receive waits here, so a loop around it runs on a test's clock too.
  virtual bool wait_on(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
                       time_point deadline) const = 0;

  bool wait_for(std::chrono::milliseconds period, std::stop_token stop) const;
  // Milliseconds since 1970 of the calendar time.
  std::int64_t unix_ms() const;
};

// The machine's clocks; one instance serves the whole process. The shared handle owns nothing, for holders
// that keep a test's clock alive by sharing it.
const Clock& system_clock();
std::shared_ptr<const Clock> shared_system_clock();

// Whole microseconds from `start` to `end`; 0 when the clock went backwards.
std::uint64_t elapsed_micros(Clock::time_point start, Clock::time_point end);

// start + milliseconds, or the clock's last instant when that cannot be represented.
Clock::time_point saturating_deadline(Clock::time_point start, std::uint64_t milliseconds);

}  // namespace tovix
