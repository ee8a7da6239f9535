#include "engine/mappers/simple_swipe.hpp"

#include "engine/borrow.hpp"

#include <algorithm>
#include <cmath>

namespace tovix_lib::runtime_engine::mappers {

std::vector<SwipePoint> plan_path(Point from, Point to, double duration) {
  const double steps = std::ceil(duration / kSwipeStepMs);
  const std::size_t n = steps >= 1 ? static_cast<std::size_t>(std::min(steps, 1e6)) : 1;  // NaN gives 1
  const double d = n > 1 ? static_cast<double>(n - 1) : 1;
  const double sx = (to.first - from.first) / d;
  const double sy = (to.second - from.second) / d;
  std::vector<SwipePoint> path;
  path.reserve(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double k = static_cast<double>(i);
    path.push_back({std::floor(from.first + sx * k + 0.5), std::floor(from.second + sy * k + 0.5), kSwipeStepMs});
  }
  path.push_back({to.first, to.second, kSwipeStepMs});
  return path;
}

std::shared_ptr<SimpleSwipeMapper> SimpleSwipeMapper::create(config::SimpleSwipeMapping record, MapperContext context,
                                                             std::uint64_t owner) {
  return std::shared_ptr<SimpleSwipeMapper>(new SimpleSwipeMapper(std::move(record), std::move(context), owner));
}

SimpleSwipeMapper::SimpleSwipeMapper(config::SimpleSwipeMapping record, MapperContext context, std::uint64_t owner)
    : record_(std::move(record)),
      context_(std::move(context)),
      owner_(owner),
      start_px_(context_.to_pixels(record_.start)),
      end_px_(context_.to_pixels(record_.end)),
      offset_px_(context_.to_pixels(record_.offset)) {
  if (record_.direction == config::SwipeDirection::fixed_to_fixed)
    swipe_path_ = plan_path(start_px_, end_px_, record_.duration);
}

// The primary button alone swipes only while aiming mode is on.
bool SimpleSwipeMapper::gated(const config::Shortcut& shortcut) const { return context_.primary_gate(shortcut); }

Point SimpleSwipeMapper::cursor_px() const {
  return context_.to_pixels(config::Position{context_.cursor->x, context_.cursor->y});
}

void SimpleSwipeMapper::cancel_timer() {
  if (swipe_timer_) context_.runtime->cancel_timer(*std::exchange(swipe_timer_, std::nullopt));
}

void SimpleSwipeMapper::lift() { context_.fingers->finger_up(owner_, std::nullopt, std::nullopt); }

void SimpleSwipeMapper::key_down(const config::Shortcut& shortcut) {
  if (disposed_ || active_ || gated(shortcut)) return;
  const Point cursor = cursor_px();
  switch (record_.direction) {
    case config::SwipeDirection::fixed_to_fixed:
      break;
    case config::SwipeDirection::fixed_to_mouse:
      swipe_path_ = plan_path(start_px_, cursor, record_.duration);
      break;
    case config::SwipeDirection::mouse_to_fixed:
      swipe_path_ = plan_path(cursor, end_px_, record_.duration);
      break;
    case config::SwipeDirection::mouse_offset:
      swipe_path_ = plan_path(cursor, {cursor.first + offset_px_.first, cursor.second + offset_px_.second},
                              record_.duration);
      break;
  }
  active_ = true;
  if (record_.mode != config::SwipeMode::hold_then_swipe) {
    begin_swipe();
  } else if (!swipe_path_.empty()) {
    const auto [x, y] = context_.random_offset(swipe_path_.front().x, swipe_path_.front().y);
    const auto [px, py] = context_.to_percent(x, y);
    context_.fingers->finger_down(owner_, px, py);
  }
}

void SimpleSwipeMapper::key_up(const config::Shortcut& shortcut) {
  if (disposed_ || gated(shortcut)) return;
  switch (record_.mode) {
    case config::SwipeMode::instant:
      break;
    case config::SwipeMode::swipe_then_hold:
      lift();
      active_ = false;
      break;
    case config::SwipeMode::hold_then_swipe:
      begin_swipe();
      break;
  }
}

void SimpleSwipeMapper::begin_swipe() {
  cancel_timer();
  std::weak_ptr<SimpleSwipeMapper> weak = weak_from_this();
  swipe_timer_ = context_.runtime->schedule_timer(0, [weak] { with_mapper(weak, [](SimpleSwipeMapper& m) { m.start_path(); }); });
}

void SimpleSwipeMapper::start_path() {
  swipe_timer_.reset();
  if (swipe_path_.empty()) {
    active_ = false;
    return;
  }
  if (record_.mode != config::SwipeMode::hold_then_swipe) {
    const auto [x, y] = context_.random_offset(swipe_path_.front().x, swipe_path_.front().y);
    const auto [px, py] = context_.to_percent(x, y);
    context_.fingers->finger_down(owner_, px, py);
  }
  play_step(1);
}

void SimpleSwipeMapper::play_step(std::size_t index) {
  if (index < swipe_path_.size()) {
    const SwipePoint& p = swipe_path_[index];
    const double x = std::clamp(p.x, 0.0, std::max(context_.width - 1, 0.0));
    const double y = std::clamp(p.y, 0.0, std::max(context_.height - 1, 0.0));
    context_.fingers->finger_move(owner_, context_.to_percent(x, y), std::nullopt);
    std::weak_ptr<SimpleSwipeMapper> weak = weak_from_this();
    swipe_timer_ = context_.runtime->schedule_timer(
        p.delay, [weak, index] { with_mapper(weak, [index](SimpleSwipeMapper& m) { m.play_step(index + 1); }); });
    return;
  }
  if (record_.mode != config::SwipeMode::swipe_then_hold) lift();
  active_ = false;
  swipe_timer_.reset();
}

void SimpleSwipeMapper::reset() {
  cancel_timer();
  lift();
  active_ = false;
}

void SimpleSwipeMapper::dispose() {
  disposed_ = true;
  cancel_timer();
  lift();
  active_ = false;
  swipe_path_.clear();
}

}  // namespace tovix_lib::runtime_engine::mappers
