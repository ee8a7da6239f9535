#pragma once
// Time that moves only when the test says so. A sleep is the caller's own pause, so it moves time forward by the
// pause and is recorded; a wait blocks until the test advances time past its deadline or stop is requested, so a
// test can hold a thread at its wait and step it pass by pass. Safe to use from several threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tovix/base/clock.hpp"

namespace tovix {

class FakeClock final : public Clock {
 public:
  // Not the clocks' epoch, so an instant a little before the start still exists.
  static constexpr time_point kStart{std::chrono::seconds(1)};
  // 2026-01-01T00:00:00Z
  static constexpr wall_time kWallStart{std::chrono::seconds(1767225600)};

  time_point now() const override;
  wall_time wall_now() const override;
  void sleep_for(std::chrono::milliseconds duration) const override;
  bool wait_until(time_point deadline, std::stop_token stop) const override;
  // Wakes when the test moves time to the deadline or past it (or `changed` is notified), never on its own;
  // counted among the waits.
  bool wait_on(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
               time_point deadline) const override;

  void advance(std::chrono::nanoseconds by);
  // Moves to `at`, also backwards (a clock going back is something code must survive).
  void set(time_point at);
  // The calendar time at the current instant; monotonic time is not changed.
  void set_wall(wall_time at);
  // Every later look at the time first moves it by `step`, so a loop that runs until a deadline ends after a few
  // rounds while the real waits inside it stay short.
  void step_each_read(std::chrono::nanoseconds step);

  // Runs after each sleep with the number of sleeps so far, so the test's world can change at that point.
  void on_sleep(std::function<void(std::size_t sleeps)> hook);

  std::vector<std::chrono::milliseconds> sleeps() const;
  void clear_sleeps();
  // How far ahead each wait's deadline was when it began.
  std::vector<std::chrono::nanoseconds> waits() const;
  // Blocks (in real time, up to `limit`) until `n` waits have begun; false when they did not.
  bool reached_wait(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Blocks (in real time, up to `limit`) until a wait on another lock (wait_on) is parked with its deadline
  // `ahead` of now: the waiting thread has done all it had to do until then.
  bool reached_parked_wait(std::chrono::nanoseconds ahead,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex time_mutex_;
  mutable std::condition_variable_any changed_;
  mutable time_point now_ = kStart;  // a sleep moves it, and sleeping is const
  std::chrono::system_clock::duration wall_offset_ = kWallStart.time_since_epoch() - kStart.time_since_epoch();
  std::chrono::nanoseconds read_step_{0};
  std::function<void(std::size_t)> on_sleep_;
  mutable std::vector<std::chrono::milliseconds> sleeps_;
  mutable std::vector<std::chrono::nanoseconds> waits_;
  // The conditions that waits on other locks are parked on, woken when time reaches their deadline.
  mutable std::vector<std::pair<std::condition_variable_any*, time_point>> parked_;
  mutable std::map<const std::condition_variable_any*, time_point> last_deadline_;
  void time_moved() const;    // with time_mutex_ held
  void step_on_read() const;  // with time_mutex_ held: the step of a look at the time
};

}  // namespace tovix
