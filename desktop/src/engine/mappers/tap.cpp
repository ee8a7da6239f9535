#include "engine/mappers/tap.hpp"

#include "engine/borrow.hpp"

namespace tovix_lib::runtime_engine::mappers {

std::shared_ptr<TapMapper> TapMapper::create(config::TapMapping record, MapperContext context, std::uint64_t owner) {
  return std::shared_ptr<TapMapper>(new TapMapper(std::move(record), std::move(context), owner));
}

TapMapper::TapMapper(config::TapMapping record, MapperContext context, std::uint64_t owner)
    : record_(std::move(record)), context_(std::move(context)), owner_(owner), pixel_(context_.to_pixels(record_.position)) {}

void TapMapper::finger_down_at_point() {
  const auto [x, y] = context_.random_offset(pixel_.first, pixel_.second);
  const auto [px, py] = context_.to_percent(x, y);
  context_.fingers->finger_down(owner_, px, py);
}

void TapMapper::lift() { context_.fingers->finger_up(owner_, std::nullopt, std::nullopt); }

void TapMapper::tap_once() {
  if (disposed_) return;
  finger_down_at_point();
  // Lifts whatever the owner holds when it fires, so overlapping taps all come up.
  context_.runtime->schedule_timer(record_.duration, [fingers = context_.fingers, owner = owner_] {
    fingers->finger_up(owner, std::nullopt, std::nullopt);
  });
}

void TapMapper::key_down(const config::Shortcut& shortcut) {
  if (disposed_ || context_.primary_gate(shortcut)) return;
  switch (record_.mode) {
    case config::TapMode::sync:
      finger_down_at_point();
      break;
    case config::TapMode::interval: {
      if (repeat_timer_) return;
      tap_once();
      std::weak_ptr<TapMapper> weak = weak_from_this();
      repeat_timer_ = context_.runtime->schedule_repeating(
          record_.interval, std::make_shared<std::function<void()>>([weak] {
            with_mapper(weak, [](TapMapper& m) { m.tap_once(); });
          }));
      break;
    }
    case config::TapMode::single_on_down:
      tap_once();
      break;
    case config::TapMode::single:
      press_time_ = context_.runtime->now();
      break;
    case config::TapMode::long_press: {
      // Another key of this Tap pressed while a long press holds its finger: starting over would forget the finger,
      // and no release would lift it.
      if (long_held_) return;
      press_time_ = context_.runtime->now();
      if (long_timer_) context_.runtime->cancel_timer(*long_timer_);
      long_pending_ = true;
      long_held_ = false;
      std::weak_ptr<TapMapper> weak = weak_from_this();
      long_timer_ = context_.runtime->schedule_timer(
          kTapLongPressMs, [weak, sync = record_.sync_release_while_long_press] {
            with_mapper(weak, [sync](TapMapper& m) { m.long_press_fire(sync); });
          });
      break;
    }
  }
}

void TapMapper::long_press_fire(bool sync_release) {
  if (!sync_release) {
    tap_once();
    return;
  }
  if (disposed_ || !long_pending_ || long_held_) return;
  finger_down_at_point();
  long_held_ = true;
}

void TapMapper::key_up(const config::Shortcut& shortcut) {
  if (disposed_) return;
  // Aiming mode may have ended since the press: the release still ends what the press began (a held finger, a
  // repeat, a pending long press); only a "Single" tap, which the release itself makes, keeps to the gate.
  if (record_.mode == config::TapMode::single && context_.primary_gate(shortcut)) return;
  switch (record_.mode) {
    case config::TapMode::sync:
      lift();
      break;
    case config::TapMode::interval:
      if (repeat_timer_) context_.runtime->cancel_timer(*std::exchange(repeat_timer_, std::nullopt));
      break;
    case config::TapMode::single_on_down:
      break;
    case config::TapMode::single:
      if (context_.runtime->now() - press_time_ <= kTapLongPressMs) tap_once();
      break;
    case config::TapMode::long_press: {
      if (long_timer_) context_.runtime->cancel_timer(*std::exchange(long_timer_, std::nullopt));
      const bool held = long_held_;
      long_pending_ = false;
      long_held_ = false;
      if (held) lift();
      break;
    }
  }
}

void TapMapper::reset() {
  if (repeat_timer_) context_.runtime->cancel_timer(*std::exchange(repeat_timer_, std::nullopt));
  if (long_timer_) context_.runtime->cancel_timer(*std::exchange(long_timer_, std::nullopt));
  long_pending_ = false;
  long_held_ = false;
  lift();
  press_time_ = 0;
}

void TapMapper::dispose() {
  disposed_ = true;
  reset();
}

}  // namespace tovix_lib::runtime_engine::mappers
