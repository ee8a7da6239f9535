#include "engine/mappers/tap.hpp"

#include <algorithm>

#include "engine/borrow.hpp"

namespace tovix_lib::runtime_engine::mappers {

std::shared_ptr<TapMapper> TapMapper::create(config::TapMapping record, MapperContext context, std::uint64_t owner) {
  return std::shared_ptr<TapMapper>(new TapMapper(std::move(record), std::move(context), owner));
}

TapMapper::TapMapper(config::TapMapping record, MapperContext context, std::uint64_t owner)
    : record_(std::move(record)),
      context_(std::move(context)),
      owner_(owner),
      pixel_(context_.to_pixels(record_.position)) {}

std::optional<std::uint8_t> TapMapper::finger_down_at_point() {
  const auto [x, y] = context_.random_offset(pixel_.first, pixel_.second);
  const auto [px, py] = context_.to_percent(x, y);
  return context_.fingers->finger_down(owner_, px, py);
}

void TapMapper::lift() { context_.fingers->finger_up(owner_, std::nullopt, std::nullopt); }

void TapMapper::lift_taps_if(const auto& due) {
  std::vector<std::uint8_t> slots;
  std::erase_if(taps_, [&](const LiveTap& t) {
    if (!due(t)) return false;
    slots.push_back(t.slot);
    return true;
  });
  std::sort(slots.begin(), slots.end());  // in slot order, as a lift of the owner's every slot goes
  for (const std::uint8_t slot : slots)
    if (context_.fingers->holds(owner_, slot)) context_.fingers->finger_up(owner_, std::nullopt, slot);
}

void TapMapper::tap_once() {
  if (disposed_) return;
  if (record_.mode != config::TapMode::interval) {
    // A single tap: its lift takes every finger the Tap holds at that moment.
    finger_down_at_point();
    // It holds the finger table, not the mapper: the lift comes even after the scene is gone. Weakly, as the
    // timer table is the engine's own.
    context_.runtime->schedule_timer(record_.duration, [fingers = std::weak_ptr(context_.fingers), owner = owner_] {
      if (const auto table = fingers.lock()) table->finger_up(owner, std::nullopt, std::nullopt);
    });
    return;
  }
  repeat_tap();
}

void TapMapper::repeat_tap() {
  const double now = context_.runtime->now();
  // A tap whose time is up comes up before the next goes down, even where its lift timer is due in this same
  // instant but fires after, and takes the taps after it along as its lift does; and beside the new tap at most
  // the one before it stays down, so a repeat faster than its taps' duration takes two fingers, not all ten.
  if (const auto due = std::find_if(taps_.begin(), taps_.end(), [now](const LiveTap& t) { return t.lift_at <= now; });
      due != taps_.end())
    lift_taps_if([first = due->id](const LiveTap& t) { return t.id >= first; });
  if (taps_.size() > 1) lift_taps_if([newest = taps_.back().id](const LiveTap& t) { return t.id != newest; });
  const std::uint64_t id = next_tap_id_++;
  const double duration = record_.duration > 0 ? record_.duration : 0;  // a negative or NaN delay counts as 0
  if (const auto slot = finger_down_at_point()) taps_.push_back({id, *slot, now, now + duration});
  std::weak_ptr<TapMapper> weak = weak_from_this();
  context_.runtime->schedule_timer(record_.duration,
                                   [weak, id] { with_mapper(weak, [id](TapMapper& m) { m.lift_tap(id); }); });
}

// A repeated tap's lift also lifts the taps that went down after it, but not one that went down in this very
// instant; a tap already lifted by the two-finger cap lifts nothing.
void TapMapper::lift_tap(std::uint64_t id) {
  if (std::none_of(taps_.begin(), taps_.end(), [id](const LiveTap& t) { return t.id == id; })) return;
  const double now = context_.runtime->now();
  lift_taps_if([id, now](const LiveTap& t) { return t.id == id || t.down_at < now; });
}

void TapMapper::key_down(const config::Shortcut& shortcut) {
  if (disposed_ || context_.primary_gate(shortcut)) return;
  switch (record_.mode) {
    case config::TapMode::sync:
      // One finger for the mapping, however many of its keys are held.
      if (!sync_down_) finger_down_at_point();
      sync_down_ = true;
      break;
    case config::TapMode::interval: {
      if (repeat_timer_) return;
      tap_once();
      std::weak_ptr<TapMapper> weak = weak_from_this();
      repeat_timer_ = context_.runtime->schedule_repeating(
          record_.interval,
          std::make_shared<std::function<void()>>([weak] { with_mapper(weak, [](TapMapper& m) { m.tap_once(); }); }));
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
      // The routing hands a release on once the last of its keys is up.
      sync_down_ = false;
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
  taps_.clear();
  sync_down_ = false;
  press_time_ = 0;
}

void TapMapper::dispose() {
  disposed_ = true;
  reset();
}

}  // namespace tovix_lib::runtime_engine::mappers
