/*
 * Supplies real time behind the Clock interface, from the standard library's steady and system
 * clocks. Relative waits become absolute deadlines through saturating_deadline, so a huge period
 * waits until the farthest time point instead of overflowing.
 */
#include "tovix/base/clock.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovix {

namespace {

class MachineClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  wall_time wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) const override { std::this_thread::sleep_for(duration); }
  bool wait_until(time_point deadline, std::stop_token stop) const override {
    // Only the stop request ever wakes this wait, so each wait can have its own mutex and condition.
    std::mutex wait_mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(wait_mutex);
    woken.wait_until(lock, stop, deadline, [] { return false; });
    // False means stop was requested, even if the deadline has passed too.
    return !stop.stop_requested();
  }
  bool wait_on(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
               time_point deadline) const override {
    // True covers a notification, a spurious wake and a timeout alike, so the caller rechecks its
    // condition and calls again; that next call reports a passed deadline.
    if (now() >= deadline) return false;
    changed.wait_until(lock, deadline);
    return true;
  }
};

}  // namespace

bool Clock::wait_for(std::chrono::milliseconds period, std::stop_token stop) const {
  // A negative period counts as zero; cast directly, -1 would become the largest unsigned value
  // and wait almost forever.
  const auto ms = period.count() < 0 ? 0 : static_cast<std::uint64_t>(period.count());
  return wait_until(saturating_deadline(now(), ms), std::move(stop));
}

std::int64_t Clock::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(wall_now().time_since_epoch()).count();
}

const Clock& system_clock() {
  static const MachineClock clock;
  return clock;
}

// The pointer aliases an empty owner: it is not null, yet never deletes the static clock.
std::shared_ptr<const Clock> shared_system_clock() { return {std::shared_ptr<void>(), &system_clock()}; }

std::uint64_t elapsed_micros(Clock::time_point start, Clock::time_point end) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
}

Clock::time_point saturating_deadline(Clock::time_point start, std::uint64_t milliseconds) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  // Comparing before the signed cast keeps both the cast and the addition in range.
  if (room.count() < 0 || milliseconds >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return start + std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

}  // namespace tovix
