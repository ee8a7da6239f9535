/*
 * Tracks finger contacts in a fixed set of slots and turns each down, move and lift into touch
 * reports. Percent positions go through the transform or the orientation into HID units, are
 * remembered per slot and sent to the touch sink; the trail sink then gets the untransformed
 * percent. A down or a lift changes the contact count, so the other active fingers are re-sent
 * with the new count, while a move reports just the moved finger. The calls that take an owner,
 * and all_fingers_up, hold one busy flag for their whole run, sink calls included.
 */
#include "engine/fingers.hpp"

#include <cmath>

#include "engine/borrow.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/saturating.hpp"

namespace tovix_lib::runtime_engine {

namespace {

// Lowest byte first whatever the host's byte order: 32767 (0x7FFF) is written as FF 7F 00 00.
void put_u32(TouchReport& r, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) r[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t to_hid_axis(double percent) {
  const double scaled = std::round(percent / 100.0 * kHidMax);  // std::round: half away from zero
  // Written as a negation because NaN fails every ordered comparison; testing scaled <= 0 instead
  // would let NaN through to the cast.
  if (!(scaled > 0)) return 0;                                  // negative and NaN
  // Infinity and huge values stop here, so the cast below sees only 1 to 32766.
  if (scaled >= kHidMax) return kHidMax;
  return tovix::saturating_cast<std::uint32_t>(scaled);
}

// With a slot hint below the slot count: that slot alone, whoever holds it; otherwise every slot of the owner.
// `act` may free the slot it is given.
template <class Act>
void on_slots_of(const std::array<FingerSlot, kFingerSlots>& slots, std::uint64_t owner,
                 std::optional<std::uint32_t> slot_hint, Act act) {
  // The hinted slot may be empty, so the callback has to check that itself, as move_slot and
  // lift_slot do.
  if (slot_hint && *slot_hint < kFingerSlots) return act(*slot_hint);
  for (std::size_t i = 0; i < kFingerSlots; ++i)
    if (slots[i].active && slots[i].owner == owner) act(i);
}

}  // namespace

TouchReport make_touch_report(bool tip, std::uint8_t contact, std::uint32_t x, std::uint32_t y, std::uint8_t count) {
  TouchReport r{};
  r[0] = tip ? 1 : 0;
  r[1] = contact;
  put_u32(r, 2, x);
  put_u32(r, 6, y);
  r[10] = count;
  return r;
}

HidPoint to_hid(double x, double y, ScreenOrientation orientation, const std::optional<AffineTransform>& transform) {
  double tx = x;
  double ty = y;
  if (transform) {
    const auto& [a, b, c, d, e, f] = *transform;
    tx = a * x + b * y + c;
    ty = d * x + e * y + f;
  } else {
    // Each case turns the point within the 0 to 100 square: (10, 20) becomes (20, 90) for
    // landscape_right, which scales to 6553 and 29490.
    switch (orientation) {
      case ScreenOrientation::portrait:
        break;
      case ScreenOrientation::portrait_inverted:
        tx = 100 - x;
        ty = 100 - y;
        break;
      case ScreenOrientation::landscape_right:
        tx = y;
        ty = 100 - x;
        break;
      case ScreenOrientation::landscape_left:
        tx = 100 - y;
        ty = x;
        break;
    }
  }
  return {to_hid_axis(tx), to_hid_axis(ty)};
}

FingerTable::FingerTable(std::shared_ptr<TouchSink> touch_sink) : touch_sink_(std::move(touch_sink)) {}

std::uint8_t FingerTable::active_count() const {
  std::uint8_t n = 0;
  for (const auto& s : slots_) n += s.active ? 1 : 0;
  return n;
}

// The one writer of reported_, so a later re-send repeats exactly what the last conversion gave.
HidPoint FingerTable::place(std::size_t slot, Point position) {
  reported_[slot] = to_hid(position.first, position.second, orientation_, transform_);
  return reported_[slot];
}

void FingerTable::send(bool tip, std::size_t slot, HidPoint at, std::uint8_t count) {
  if (!touch_sink_) return;
  touch_sink_->send_touch(make_touch_report(tip, static_cast<std::uint8_t>(slot), at.x, at.y, count));
}

void FingerTable::resend_others(std::size_t except, std::uint8_t count) {
  for (std::size_t i = 0; i < kFingerSlots; ++i) {
    if (i == except || !slots_[i].active) continue;
    send(true, i, reported_[i], count);
  }
}

std::optional<std::uint8_t> FingerTable::finger_down(std::uint64_t owner, double x, double y) {
  ExclusiveUse use(busy_, "finger table already in use");
  std::size_t slot = 0;
  while (slot < kFingerSlots && slots_[slot].active) ++slot;
  if (slot == kFingerSlots) {
    tovix::log::emit("tovix_lib::runtime_engine::fingers", tovix::log::Level::warn,
                     "all fingers are currently occupied", {});
    return std::nullopt;
  }
  // Occupied before the count is taken, so the count includes the new finger: the second finger
  // down reports 2.
  slots_[slot] = FingerSlot{owner, Point{x, y}, true};
  const std::uint8_t count = active_count();
  send(true, slot, place(slot, {x, y}), count);
  resend_others(slot, count);
  if (trail_sink_) trail_sink_->finger_down(slot, x, y);
  return static_cast<std::uint8_t>(slot);
}

// Without a position the report repeats the last HID point instead of converting the stored
// percent again; after a rotation, a new conversion would make a resting finger jump.
bool FingerTable::move_slot(std::size_t slot, std::optional<Point> position) {
  if (slot >= kFingerSlots || !slots_[slot].active) return false;
  const Point p = position.value_or(slots_[slot].position.value_or(Point{0, 0}));
  slots_[slot].position = p;
  send(true, slot, position ? place(slot, p) : reported_[slot], active_count());
  if (trail_sink_) trail_sink_->finger_move(slot, p.first, p.second);
  return true;
}

void FingerTable::lift_slot(std::size_t slot, std::optional<Point> position) {
  if (slot >= kFingerSlots || !slots_[slot].active) return;
  const Point p = position.value_or(slots_[slot].position.value_or(Point{0, 0}));
  const HidPoint at = position ? place(slot, p) : reported_[slot];
  // Cleared after its position and HID point have been read, but before counting, so the lift
  // report already carries the lower count.
  slots_[slot] = FingerSlot{};
  const std::uint8_t count = active_count();
  send(false, slot, at, count);
  resend_others(slot, count);
  if (trail_sink_) trail_sink_->finger_up(slot, p.first, p.second);
}

void FingerTable::finger_move(std::uint64_t owner, std::optional<Point> position,
                              std::optional<std::uint32_t> slot_hint) {
  ExclusiveUse use(busy_, "finger table already in use");
  on_slots_of(slots_, owner, slot_hint, [&](std::size_t slot) { move_slot(slot, position); });
}

void FingerTable::finger_up(std::uint64_t owner, std::optional<Point> position,
                            std::optional<std::uint32_t> slot_hint) {
  ExclusiveUse use(busy_, "finger table already in use");
  on_slots_of(slots_, owner, slot_hint, [&](std::size_t slot) { lift_slot(slot, position); });
}

void FingerTable::all_fingers_up() {
  ExclusiveUse use(busy_, "finger table already in use");
  // Calls lift_slot directly because finger_up would take the busy flag a second time.
  for (std::size_t i = 0; i < kFingerSlots; ++i)
    if (slots_[i].active) lift_slot(i, std::nullopt);
}

}  // namespace tovix_lib::runtime_engine
