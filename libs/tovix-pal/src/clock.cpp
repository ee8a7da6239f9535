/*
 * Sleeps on the calling thread and does time arithmetic that stops at its limits, so a reversed
 * interval counts as zero and an overlong wait ends at the latest time point.
 */
#include "tovix/pal/clock.hpp"

#include <thread>

namespace tovix::pal {

void SteadyClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::uint64_t elapsed_micros(Clock::time_point start, Clock::time_point end) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
}

Clock::time_point saturating_deadline(Clock::time_point start, std::uint64_t milliseconds) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  // Checked before adding, because the sum would overflow: a wait of UINT64_MAX ms gives max().
  if (room.count() < 0 || milliseconds >= static_cast<std::uint64_t>(room.count())) return Clock::time_point::max();
  return start + std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

}  // namespace tovix::pal
