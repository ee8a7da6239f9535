#include "engine/mappers/dpad.hpp"

#include <algorithm>
#include <cmath>

#include "engine/borrow.hpp"

namespace tovix_lib::runtime_engine::mappers {

std::shared_ptr<DpadMapper> DpadMapper::create(config::DpadMapping record, MapperContext context, std::uint64_t owner) {
  return std::shared_ptr<DpadMapper>(new DpadMapper(std::move(record), std::move(context), owner));
}

DpadMapper::DpadMapper(config::DpadMapping record, MapperContext context, std::uint64_t owner)
    : record_(std::make_unique<config::DpadMapping>(std::move(record))),
      context_(std::move(context)),
      owner_(owner),
      center_{std::trunc(record_->position.x * context_.width / 100),
              std::trunc(record_->position.y * context_.height / 100)},
      base_radius_(std::trunc(context_.short_side * record_->radius / 100)),
      radius_step_(std::trunc(context_.short_side * record_->radius_offset_value / 100)),
      radius_now_(base_radius_),
      current_(center_),
      target_(center_) {}

std::optional<DpadDirection> DpadMapper::direction_of(const config::Shortcut& shortcut) const {
  // In this order, so a key bound twice counts as the earlier direction.
  if (config::same_key_part(shortcut, record_->up)) return DpadDirection::up;
  if (config::same_key_part(shortcut, record_->down)) return DpadDirection::down;
  if (config::same_key_part(shortcut, record_->left)) return DpadDirection::left;
  if (config::same_key_part(shortcut, record_->right)) return DpadDirection::right;
  return std::nullopt;
}

bool DpadMapper::is_radius_key(const config::Shortcut& shortcut) const {
  return record_->enable_radius_change && record_->change_radius_shortcut &&
         config::same_key_part(shortcut, *record_->change_radius_shortcut);
}

void DpadMapper::cancel(std::optional<std::uint64_t>& timer) {
  if (timer) context_.runtime->cancel_timer(*std::exchange(timer, std::nullopt));
}

void DpadMapper::clear_path() {
  path_.clear();
  path_index_ = 0;
  path_active_ = false;
  jitter_active_ = false;
}

void DpadMapper::key_down(const config::Shortcut& shortcut) {
  if (disposed_) return;
  const auto direction = direction_of(shortcut);
  if (!direction) {
    if (!is_radius_key(shortcut)) return;
    if (record_->hold_to_change_radius) {
      // Held or not: a second press without its release (a macro's, or one the routing forgot in a release of
      // everything) must not add the step again.
      if (!radius_held_) radius_now_ += radius_step_;
      radius_held_ = true;
    } else if (radius_toggled_) {
      radius_now_ -= radius_step_;
      radius_toggled_ = false;
    } else {
      radius_now_ += radius_step_;
      radius_toggled_ = true;
    }
    retarget();
    return;
  }

  // The player holds the direction a brief press stands in for: its end is the player's release now.
  if (brief_timer_ && direction == gap_press_) {
    cancel(brief_timer_);
    gap_press_.reset();
  }
  std::erase(press_order_, *direction);
  press_order_.push_back(*direction);
  retarget();

  if (release_pending_) {
    release_pending_ = false;
    cancel(release_timer_);
    return;  // the finger stays down and keeps moving
  }
  if (active_) return;

  const double elapsed = context_.runtime->now() - last_release_time_;
  if (elapsed < kDpadRetouchGapMs) {
    gap_press_ = direction;
    gap_pressed_at_ = context_.runtime->now();
    gap_held_ms_ = 0;
    cancel(start_timer_);
    std::weak_ptr<DpadMapper> weak = weak_from_this();
    start_timer_ = context_.runtime->schedule_timer(
        kDpadRetouchGapMs - elapsed, [weak] { with_mapper(weak, [](DpadMapper& m) { m.delayed_start(); }); });
    return;
  }
  start();
}

void DpadMapper::delayed_start() {
  start_timer_.reset();
  if (!press_order_.empty()) {
    gap_press_.reset();
    start();
    return;
  }
  // Every key came up during the gap (the second tap of a quick double tap): the press still moves the stick, as
  // a press of the same length would. Its end is set before the ticks, as a key's release comes before the timers
  // of its pass.
  if (!gap_press_) return;
  press_order_.push_back(*gap_press_);
  std::weak_ptr<DpadMapper> weak = weak_from_this();
  brief_timer_ = context_.runtime->schedule_timer(gap_held_ms_, [weak] {
    with_mapper(weak, [](DpadMapper& m) {
      m.brief_timer_.reset();
      if (const auto brief = std::exchange(m.gap_press_, std::nullopt)) m.direction_up(*brief);
    });
  });
  start();
}

void DpadMapper::start() {
  if (disposed_) return;
  active_ = true;
  origin_ = offset_point(center_);
  current_ = *origin_;
  start_time_ = context_.runtime->now();
  const auto [px, py] = context_.to_percent(origin_->x, origin_->y);
  context_.fingers->finger_down(owner_, px, py);
  from_rest_ = true;
  retarget();

  if (disposed_) return;
  cancel(tick_timer_);
  tick();
  std::weak_ptr<DpadMapper> weak = weak_from_this();
  const double every = std::max(std::trunc(1000 / record_->frequency), 1.0);
  tick_timer_ = context_.runtime->schedule_repeating(
      every, std::make_shared<std::function<void()>>([weak] { with_mapper(weak, [](DpadMapper& m) { m.tick(); }); }));
}

void DpadMapper::key_up(const config::Shortcut& shortcut) {
  if (disposed_) return;
  if (is_radius_key(shortcut) && record_->hold_to_change_radius) {
    if (radius_held_) radius_now_ -= radius_step_;
    radius_held_ = false;
    retarget();
  }
  const auto direction = direction_of(shortcut);
  if (!direction) return;
  if (start_timer_ && direction == gap_press_) gap_held_ms_ = context_.runtime->now() - gap_pressed_at_;
  direction_up(*direction);
}

void DpadMapper::direction_up(DpadDirection direction) {
  std::erase(press_order_, direction);
  retarget();

  if (!press_order_.empty() || !active_ || release_pending_) return;
  release_pending_ = true;
  std::weak_ptr<DpadMapper> weak = weak_from_this();
  release_timer_ = context_.runtime->schedule_timer(
      record_->release_delay, [weak] { with_mapper(weak, [](DpadMapper& m) { m.on_release_delay(); }); });
}

void DpadMapper::on_release_delay() {
  release_timer_.reset();
  if (press_order_.empty()) release();
  release_pending_ = false;
}

void DpadMapper::release() {
  cancel(tick_timer_);
  cancel(start_timer_);
  cancel(brief_timer_);
  gap_press_.reset();
  cancel(release_timer_);
  context_.fingers->finger_up(owner_, std::nullopt, std::nullopt);
  active_ = false;
  release_pending_ = false;
  last_release_time_ = context_.runtime->now();
  if (press_order_.empty()) current_ = offset_point(center_);
  if (record_->enable_human_like_movement) clear_path();
}

void DpadMapper::reset() {
  release();
  press_order_.clear();
  // A release of everything lets go of the radius key too, and its release never comes to this mapper.
  if (radius_held_) radius_now_ -= radius_step_;
  radius_held_ = false;
  last_release_time_ = 0;
  start_time_ = 0;
  current_ = offset_point(center_);
  if (record_->enable_human_like_movement) {
    clear_path();
    from_rest_ = true;
  }
  origin_.reset();
}

void DpadMapper::dispose() {
  disposed_ = true;
  reset();
  radius_now_ = base_radius_;
  radius_toggled_ = false;
}

}  // namespace tovix_lib::runtime_engine::mappers
