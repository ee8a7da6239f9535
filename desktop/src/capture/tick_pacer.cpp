#include "capture/tick_pacer.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include "tovix/platform/precise_sleep.hpp"

namespace tovix_lib::capture {

using namespace std::chrono_literals;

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

void WakeMargin::record(std::chrono::nanoseconds overshoot, std::chrono::nanoseconds period) {
  if (filled_ == kWindow) return;  // a full window waits for its choice
  window_[filled_++] = std::max<std::int64_t>(0, overshoot.count());
  shortest_period_ = std::min(shortest_period_, period);
}

double WakeMargin::spin_cost(const std::array<std::int64_t, kWindow>& sorted, std::int64_t m) const {
  std::int64_t sum = 0;
  for (const std::int64_t o : sorted) {
    if (o >= m) break;
    sum += m - o;
  }
  return double(sum) / double(kWindow);
}

void WakeMargin::choose(std::optional<double> thread_share) {
  if (!window_full()) return;
  std::array<std::int64_t, kWindow> sorted = window_;
  std::sort(sorted.begin(), sorted.end());
  const double period = double(shortest_period_.count());
  filled_ = 0;
  shortest_period_ = std::chrono::nanoseconds::max();
  double spin_share = kSpinShare;
  if (thread_share) {
    // What the thread spent besides spinning: the same with any margin.
    const double other = std::max(0.0, *thread_share - spin_cost(sorted, margin_.count()) / period);
    spin_share = std::clamp(kThreadShare - other, 0.0, kSpinShare);
  }
  const double budget = spin_share * period;
  const std::int64_t wanted = std::clamp<std::int64_t>(sorted[kWindow * 99 / 100] + kGuard.count(), kMin.count(),
                                                       kMax.count());
  std::int64_t chosen = wanted;
  if (spin_cost(sorted, wanted) > budget) {
    // The cost grows with the margin, so the largest affordable one is found by halving the interval.
    std::int64_t affordable = kMin.count(), too_much = wanted;
    while (too_much - affordable > 1000) {
      const std::int64_t m = affordable + (too_much - affordable) / 2;
      (spin_cost(sorted, m) <= budget ? affordable : too_much) = m;
    }
    chosen = affordable;
  }
  margin_ = std::chrono::nanoseconds(chosen);
}

namespace {

// What the flush thread has learnt about its own sleeps.
struct ThreadPacing {
  WakeMargin margin;
  std::optional<TimePoint> last_deadline;
  // The thread's CPU clock and the monotonic clock when the current window began.
  std::optional<std::pair<std::chrono::nanoseconds, TimePoint>> window_start;
  std::shared_ptr<tovix::platform::PreciseSleeper> sleeper;  // made by begin_thread
};
thread_local ThreadPacing pacing;

using tovix::platform::thread_cpu_time;

// Records one sleep; when the window is full, chooses the next margin with the share of a core the thread used
// over it.
void note_sleep(std::chrono::nanoseconds overshoot, std::chrono::nanoseconds period) {
  pacing.margin.record(overshoot, period);
  if (!pacing.margin.window_full()) return;
  const auto cpu = thread_cpu_time();
  const TimePoint now = tovix::system_clock().now();
  std::optional<double> share;
  if (cpu && pacing.window_start && now > pacing.window_start->second)
    share = double((*cpu - pacing.window_start->first).count()) / double((now - pacing.window_start->second).count());
  pacing.margin.choose(share);
  if (cpu) pacing.window_start.emplace(*cpu, now);
}

}  // namespace

void PreciseWaiter::begin_thread() {
  pacing = {};
  if (const auto cpu = thread_cpu_time()) pacing.window_start.emplace(*cpu, tovix::system_clock().now());
  // Timer slack, priority: what the system allows for exact wake-ups.
  pacing.sleeper = std::make_shared<tovix::platform::PreciseSleeper>();
}

TimePoint PreciseWaiter::now() const { return tovix::system_clock().now(); }

std::chrono::nanoseconds PreciseWaiter::margin() { return pacing.margin.margin(); }

void PreciseWaiter::wait_until(TimePoint deadline, const std::atomic<bool>& stop) {
  // The period, as the schedule advanced since the last wait; a skip or a new rate distorts one sample at most.
  const auto period = pacing.last_deadline && deadline > *pacing.last_deadline ? deadline - *pacing.last_deadline
                                                                               : std::chrono::nanoseconds(1ms);
  pacing.last_deadline = deadline;
  const TimePoint wake = deadline - pacing.margin.margin();
  if (tovix::system_clock().now() < wake) {
    // The machine clock is steady_clock, the sleeper's.
    if (pacing.sleeper) {
      pacing.sleeper->sleep_until(wake);
    } else {
      std::this_thread::sleep_until(wake);  // a thread that never began as a flush thread
    }
    note_sleep(tovix::system_clock().now() - wake, period);
  }
  while (tovix::system_clock().now() < deadline && !stop.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace tovix_lib::capture
