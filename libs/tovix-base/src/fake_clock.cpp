#include "tovix/base/fake_clock.hpp"

#include <algorithm>

namespace tovix {

// A look that moves time (step_each_read) wakes the waits it reaches, as every other move of time does.
Clock::time_point FakeClock::now() const {
  std::lock_guard lock(time_mutex_);
  step_on_read();
  return now_;
}

Clock::wall_time FakeClock::wall_now() const {
  std::lock_guard lock(time_mutex_);
  step_on_read();
  return wall_time(std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch()) +
                   wall_offset_);
}

void FakeClock::sleep_for(std::chrono::milliseconds duration) const {
  std::function<void(std::size_t)> hook;
  std::size_t count;
  {
    std::lock_guard lock(time_mutex_);
    sleeps_.push_back(duration);
    if (duration.count() > 0) now_ += duration;
    time_moved();
    hook = on_sleep_;
    count = sleeps_.size();
  }
  if (hook) hook(count);  // unlocked: the hook may look at the clock
}

bool FakeClock::wait_until(time_point deadline, std::stop_token stop) const {
  std::unique_lock lock(time_mutex_);
  waits_.push_back(deadline - now_);
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  return !stop.stop_requested();
}

namespace {

// The caller's lock and the clock's own, let go together inside the wait and taken again in the caller's order.
class BothLocks {
 public:
  BothLocks(std::unique_lock<std::mutex>& caller, std::unique_lock<std::mutex>& time) : caller_(caller), time_(time) {}
  void lock() {
    caller_.lock();
    time_.lock();
  }
  void unlock() {
    time_.unlock();
    caller_.unlock();
  }

 private:
  std::unique_lock<std::mutex>& caller_;
  std::unique_lock<std::mutex>& time_;
};

}  // namespace

bool FakeClock::wait_on(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
                        time_point deadline) const {
  std::unique_lock time_lock(time_mutex_);
  if (now_ >= deadline) return false;
  // One wait per deadline, however often a notification brings the caller back to it.
  if (auto& last = last_deadline_[&changed]; last != deadline) {
    last = deadline;
    waits_.push_back(deadline - now_);
  }
  parked_.emplace_back(&changed, deadline);
  changed_.notify_all();
  // The clock's lock is let go only inside the wait, so a time move (which notifies under it) cannot fall between
  // the look above and the wait: no notification is missed, and the wait needs no real-time limit.
  BothLocks both(lock, time_lock);
  changed.wait(both);
  parked_.erase(std::find(parked_.begin(), parked_.end(), std::pair{&changed, deadline}));
  return now_ < deadline;
}

// Notified with time_mutex_ held, so a parked condition cannot go away meanwhile: its waiter unparks under the
// same lock. A wait whose deadline is still ahead has nothing to do, so it is left asleep.
void FakeClock::time_moved() const {
  changed_.notify_all();
  for (const auto& [parked, deadline] : parked_)
    if (now_ >= deadline) parked->notify_all();
}

void FakeClock::step_on_read() const {
  if (read_step_.count() == 0) return;
  now_ += read_step_;
  time_moved();
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(time_mutex_);
  now_ += by;
  time_moved();
}

void FakeClock::set(time_point at) {
  std::lock_guard lock(time_mutex_);
  now_ = at;
  time_moved();
}

void FakeClock::set_wall(wall_time at) {
  std::lock_guard lock(time_mutex_);
  wall_offset_ = at.time_since_epoch() -
                 std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch());
}

void FakeClock::step_each_read(std::chrono::nanoseconds step) {
  std::lock_guard lock(time_mutex_);
  read_step_ = step;
}

void FakeClock::on_sleep(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(time_mutex_);
  on_sleep_ = std::move(hook);
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(time_mutex_);
  return sleeps_;
}

void FakeClock::clear_sleeps() {
  std::lock_guard lock(time_mutex_);
  sleeps_.clear();
}

std::vector<std::chrono::nanoseconds> FakeClock::waits() const {
  std::lock_guard lock(time_mutex_);
  return waits_;
}

bool FakeClock::reached_parked_wait(std::chrono::nanoseconds ahead, std::chrono::milliseconds limit) const {
  std::unique_lock lock(time_mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(parked_.begin(), parked_.end(), [&](const auto& p) { return p.second - now_ == ahead; });
  });
}

bool FakeClock::reached_wait(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(time_mutex_);
  return changed_.wait_for(lock, limit, [&] { return waits_.size() >= n; });
}

}  // namespace tovix
