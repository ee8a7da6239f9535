/*
 * Drags a finger along a straight line, one timer callback per step. A press settles the path and
 * then either schedules the start or, for hold_then_swipe, only touches down and leaves the start
 * to the release. start_path hands over to play_step, which moves the finger and schedules itself
 * until the path is used up. active_ marks a press whose swipe is not finished, holding_ a
 * finished swipe whose finger stays down, and swipe_timer_ the one pending callback, which reset
 * and dispose cancel.
 */
#include "engine/mappers/simple_swipe.hpp"

#include "engine/borrow.hpp"

#include <algorithm>
#include <cmath>

namespace tovix_lib::runtime_engine::mappers {

SwipePath::SwipePath(Point from, Point to, double duration) : from_(from), to_(to) {
  // Rounded up to whole steps, so 4.2 steps give 5 points, and zero or a negative duration gives
  // one. The cap of a million keeps the cast in range for a huge or infinite duration.
  const double steps = std::ceil(duration / kSwipeStepMs);
  n_ = steps >= 1 ? static_cast<std::size_t>(std::min(steps, 1e6)) : 1;  // NaN gives 1
  // n points have n - 1 gaps: 0 to 100 in 5 points advances by 25. A single point divides by 1
  // instead of 0.
  const double d = n_ > 1 ? static_cast<double>(n_ - 1) : 1;
  sx_ = (to.first - from.first) / d;
  sy_ = (to.second - from.second) / d;
}

SwipePoint SwipePath::operator[](std::size_t i) const {
  // The last point is the target itself, unrounded, so rounding cannot make the swipe end beside
  // it. A path of one point consists of the target alone, and an index past the end gives it too.
  if (i + 1 >= n_) return {to_.first, to_.second, kSwipeStepMs};
  const double k = static_cast<double>(i);
  // floor(v + 0.5) rounds halves upward on both sides of zero: -2.5 gives -2, where std::round
  // would give -3.
  return {std::floor(from_.first + sx_ * k + 0.5), std::floor(from_.second + sy_ * k + 0.5), kSwipeStepMs};
}

std::vector<SwipePoint> plan_path(Point from, Point to, double duration) {
  const SwipePath plan(from, to, duration);
  std::vector<SwipePoint> path;
  path.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) path.push_back(plan[i]);
  return path;
}

std::shared_ptr<SimpleSwipeMapper> SimpleSwipeMapper::create(config::SimpleSwipeMapping record, MapperContext context,
                                                             std::uint64_t owner) {
  // The timer code calls weak_from_this, which needs an object owned by a shared_ptr, hence a
  // factory.
  return std::shared_ptr<SimpleSwipeMapper>(new SimpleSwipeMapper(std::move(record), std::move(context), owner));
}

SimpleSwipeMapper::SimpleSwipeMapper(config::SimpleSwipeMapping record, MapperContext context, std::uint64_t owner)
    : record_(std::move(record)),
      context_(std::move(context)),
      owner_(owner),
      start_px_(context_.to_pixels(record_.start)),
      end_px_(context_.to_pixels(record_.end)),
      offset_px_(context_.to_pixels(record_.offset)) {
  // Only this direction knows both ends in advance; the others depend on the cursor and build
  // their path at each press.
  if (record_.direction == config::SwipeDirection::fixed_to_fixed)
    swipe_path_ = SwipePath(start_px_, end_px_, record_.duration);
}

// The primary button alone swipes only while aiming mode is on.
bool SimpleSwipeMapper::gated(const config::Shortcut& shortcut) const { return context_.primary_gate(shortcut); }

Point SimpleSwipeMapper::cursor_px() const {
  return context_.to_pixels(config::Position{context_.cursor->x, context_.cursor->y});
}

void SimpleSwipeMapper::cancel_timer() {
  // The exchange empties the field before the call, so no spent id is left to cancel again.
  if (swipe_timer_) context_.runtime->cancel_timer(*std::exchange(swipe_timer_, std::nullopt));
}

void SimpleSwipeMapper::lift() { context_.fingers->finger_up(owner_, std::nullopt, std::nullopt); }

void SimpleSwipeMapper::key_down(const config::Shortcut& shortcut) {
  if (disposed_ || active_ || gated(shortcut)) return;
  // Read once per press, so moving the mouse afterwards does not bend the path.
  const Point cursor = cursor_px();
  switch (record_.direction) {
    case config::SwipeDirection::fixed_to_fixed:
      break;
    case config::SwipeDirection::fixed_to_mouse:
      swipe_path_ = SwipePath(start_px_, cursor, record_.duration);
      break;
    case config::SwipeDirection::mouse_to_fixed:
      swipe_path_ = SwipePath(cursor, end_px_, record_.duration);
      break;
    case config::SwipeDirection::mouse_offset:
      swipe_path_ = SwipePath(cursor, {cursor.first + offset_px_.first, cursor.second + offset_px_.second},
                              record_.duration);
      break;
  }
  active_ = true;
  if (record_.mode != config::SwipeMode::hold_then_swipe) {
    begin_swipe();
  } else if (!swipe_path_.empty()) {
    touch_start();
  }
}

void SimpleSwipeMapper::touch_start() {
  // The random offset goes into the touch point alone; play_step adds none to the later points.
  const auto [x, y] = context_.random_offset(swipe_path_.front().x, swipe_path_.front().y);
  const auto [px, py] = context_.to_percent(x, y);
  slot_ = context_.fingers->finger_down(owner_, px, py);
}

void SimpleSwipeMapper::key_up(const config::Shortcut& shortcut) {
  // A swipe or hold that the press began ends with the release, whether or not aiming mode is still on.
  if (disposed_ || (!active_ && !holding_ && gated(shortcut))) return;
  switch (record_.mode) {
    // An instant swipe runs to its end on its own, whenever the key comes up.
    case config::SwipeMode::instant:
      break;
    case config::SwipeMode::swipe_then_hold:
      // A swipe whose first touch is still to come (press and release in one pass) never starts.
      cancel_timer();
      lift();
      active_ = false;
      holding_ = false;
      break;
    case config::SwipeMode::hold_then_swipe:
      begin_swipe();
      break;
  }
}

void SimpleSwipeMapper::begin_swipe() {
  // Keeps to one pending callback, as a second would play the path twice over.
  cancel_timer();
  std::weak_ptr<SimpleSwipeMapper> weak = weak_from_this();
  swipe_timer_ = context_.runtime->schedule_timer(
      0, [weak] { with_mapper(weak, [](SimpleSwipeMapper& m) { m.start_path(); }); });
}

void SimpleSwipeMapper::start_path() {
  // This timer has just fired, so its id must not stay behind for cancel_timer.
  swipe_timer_.reset();
  if (swipe_path_.empty()) {
    active_ = false;
    return;
  }
  // In hold_then_swipe the finger has been down since the press; touching here would put down
  // another.
  if (record_.mode != config::SwipeMode::hold_then_swipe) touch_start();
  play_step(1);
}

void SimpleSwipeMapper::play_step(std::size_t index) {
  // With 5 points, point 1 follows the touch in the same pass, points 2, 3 and 4 come one, two and
  // three steps later, and the end after four. A path of one point skips this branch and ends in
  // the pass of its touch.
  if (index < swipe_path_.size()) {
    const SwipePoint p = swipe_path_[index];
    // An offset from the cursor can lead off the screen: 1150 on a width of 1000 becomes 999. The
    // inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
    const double x = std::clamp(p.x, 0.0, std::max(context_.width - 1, 0.0));
    const double y = std::clamp(p.y, 0.0, std::max(context_.height - 1, 0.0));
    // This swipe's own finger only: one that an earlier "SwipeThenHold" left at its end stays there.
    if (slot_ && context_.fingers->holds(owner_, *slot_))
      context_.fingers->finger_move(owner_, context_.to_percent(x, y), *slot_);
    std::weak_ptr<SimpleSwipeMapper> weak = weak_from_this();
    swipe_timer_ = context_.runtime->schedule_timer(
        p.delay, [weak, index] { with_mapper(weak, [index](SimpleSwipeMapper& m) { m.play_step(index + 1); }); });
    return;
  }
  swipe_timer_.reset();
  active_ = false;
  slot_.reset();
  // "SwipeThenHold" holds its finger at the end until the key comes up; a press meanwhile starts a new swipe.
  if (record_.mode == config::SwipeMode::swipe_then_hold) {
    holding_ = true;
    return;
  }
  lift();
}

// Keeps swipe_path_, since a fixed_to_fixed path is built only in the constructor and the next
// press needs it.
void SimpleSwipeMapper::reset() {
  cancel_timer();
  lift();
  active_ = false;
  holding_ = false;
  slot_.reset();
}

void SimpleSwipeMapper::dispose() {
  // Final, unlike reset: from here on key_down and key_up return at once.
  disposed_ = true;
  cancel_timer();
  lift();
  active_ = false;
  holding_ = false;
  slot_.reset();
  swipe_path_ = {};
}

}  // namespace tovix_lib::runtime_engine::mappers
