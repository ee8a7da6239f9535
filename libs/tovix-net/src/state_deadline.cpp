#include "tovix/net/state_deadline.hpp"

#include <algorithm>

namespace tovix::net {

StateDeadline::StateDeadline(const boost::asio::any_io_executor& executor, std::function<void()> expired)
    : state_(std::make_shared<State>(executor, std::move(expired))) {}

// A waitable timer's cancel reports no error on any of asio's reactors, so clear() cannot throw here.
StateDeadline::~StateDeadline() { clear(); }  // NOLINT(bugprone-exception-escape)

void StateDeadline::enter(StateLimits limits) {
  const auto now = TimerClock::now();
  state_->limits = limits;
  state_->state_end = limits.total.count() > 0 ? now + limits.total : TimePoint::max();
  state_->idle_end = limits.idle.count() > 0 ? now + limits.idle : TimePoint::max();
  arm(state_);
}

void StateDeadline::progress() {
  if (state_->limits.idle.count() <= 0) return;
  // The timer is not moved for every read: a wait that ends early finds the idle end later and waits again.
  state_->idle_end = TimerClock::now() + state_->limits.idle;
}

void StateDeadline::clear() {
  ++state_->generation;
  state_->state_end = state_->idle_end = TimePoint::max();
  state_->timer.cancel();
}

void StateDeadline::arm(const std::shared_ptr<State>& state) {
  const std::uint64_t generation = ++state->generation;
  const TimePoint end = std::min(state->state_end, state->idle_end);
  if (end == TimePoint::max()) {
    state->timer.cancel();
    return;
  }
  state->timer.expires_at(end);
  state->timer.async_wait([weak = std::weak_ptr<State>(state), generation](boost::system::error_code ec) {
    const auto live = weak.lock();
    if (ec || !live || live->generation != generation) return;
    if (std::min(live->state_end, live->idle_end) > TimerClock::now()) return arm(live);
    live->state_end = live->idle_end = TimePoint::max();
    if (live->expired) live->expired();
  });
}

}  // namespace tovix::net
