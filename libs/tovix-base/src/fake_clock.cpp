#include "tovix/base/fake_clock.hpp"

namespace tovix {

Clock::time_point FakeClock::now() const {
  std::lock_guard lock(time_mutex_);
  now_ += read_step_;
  return now_;
}

Clock::wall_time FakeClock::wall_now() const {
  std::lock_guard lock(time_mutex_);
  now_ += read_step_;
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
    changed_.notify_all();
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

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(time_mutex_);
  now_ += by;
  changed_.notify_all();
}

void FakeClock::set(time_point at) {
  std::lock_guard lock(time_mutex_);
  now_ = at;
  changed_.notify_all();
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

bool FakeClock::reached_wait(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(time_mutex_);
  return changed_.wait_for(lock, limit, [&] { return waits_.size() >= n; });
}

}  // namespace tovix
