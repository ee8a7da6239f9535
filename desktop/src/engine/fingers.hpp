#pragma once
// The ten finger slots of the phone screen. Mappers put fingers down, move and lift them by owner id; the table
// turns every contact change into 11-byte touch reports (through the orientation or calibration transform) for
// the touch sink, and into trail updates for the optional trail sink.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "tovix/pal/hid/touch.hpp"

namespace tovix_lib::runtime_engine {

enum class ScreenOrientation : std::uint8_t {
  portrait = 0,
  portrait_inverted = 1,
  landscape_right = 2,
  landscape_left = 3
};

// x' = a·x + b·y + c, y' = d·x + e·y + f, in the order the page sends them.
using AffineTransform = std::array<double, 6>;

inline constexpr std::size_t kFingerSlots = 10;
inline constexpr std::uint32_t kHidMax = 32767;

// tip u8, contact u8, x u32 LE, y u32 LE, count u8.
using TouchReport = std::array<std::uint8_t, tovix::pal::hid::touch::kReportLength>;

TouchReport make_touch_report(bool tip, std::uint8_t contact, std::uint32_t x, std::uint32_t y, std::uint8_t count);

struct HidPoint {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const HidPoint&) const = default;
};

// Percent of the screen to HID units: the transform when there is one, else the orientation; rounded half away
// from zero, clamped to 0..32767, NaN to 0.
HidPoint to_hid(double x, double y, ScreenOrientation orientation, const std::optional<AffineTransform>& transform);

class TouchSink {
 public:
  virtual ~TouchSink() = default;
  virtual void send_touch(const TouchReport& report) = 0;
};

// Observer of finger changes, positions untransformed in percent.
class TrailSink {
 public:
  virtual ~TrailSink() = default;
  virtual void finger_down(std::uint64_t slot, double x, double y) = 0;
  virtual void finger_move(std::uint64_t slot, double x, double y) = 0;
  virtual void finger_up(std::uint64_t slot, double x, double y) = 0;
};

struct FingerSlot {
  std::optional<std::uint64_t> owner;
  std::optional<std::pair<double, double>> position;
  bool active = false;
};

using Point = std::pair<double, double>;

class FingerTable {
 public:
  explicit FingerTable(std::shared_ptr<TouchSink> touch_sink);

  // The lowest free slot, or none (with a warning) when all ten are held.
  std::optional<std::uint8_t> finger_down(std::uint64_t owner, double x, double y);
  // With a slot hint below 10: that slot alone, whoever holds it; otherwise every slot of the owner.
  void finger_move(std::uint64_t owner, std::optional<Point> position, std::optional<std::uint32_t> slot_hint);
  void finger_up(std::uint64_t owner, std::optional<Point> position, std::optional<std::uint32_t> slot_hint);
  void all_fingers_up();

  bool move_slot(std::size_t slot, std::optional<Point> position);
  void lift_slot(std::size_t slot, std::optional<Point> position);

  void set_orientation(ScreenOrientation orientation) { orientation_ = orientation; }
  void set_transform(std::optional<AffineTransform> transform) { transform_ = transform; }
  void set_trail_sink(std::shared_ptr<TrailSink> sink) { trail_sink_ = std::move(sink); }

  const std::array<FingerSlot, kFingerSlots>& slots() const { return slots_; }
  // Whether `owner` holds `slot` now: a slot recorded earlier may since have gone to another owner.
  bool holds(std::uint64_t owner, std::size_t slot) const {
    return slot < kFingerSlots && slots_[slot].active && slots_[slot].owner == owner;
  }
  std::uint8_t active_count() const;

 private:
  HidPoint place(std::size_t slot, Point position);
  void send(bool tip, std::size_t slot, HidPoint at, std::uint8_t count);
  void resend_others(std::size_t except, std::uint8_t count);

  std::array<FingerSlot, kFingerSlots> slots_{};
  // Where each finger was last reported: a finger stays where the phone saw it go down or move, whatever the
  // orientation and transform have become since, until its own owner moves it.
  std::array<HidPoint, kFingerSlots> reported_{};
  std::optional<AffineTransform> transform_;
  std::shared_ptr<TouchSink> touch_sink_;
  std::shared_ptr<TrailSink> trail_sink_;
  ScreenOrientation orientation_ = ScreenOrientation::portrait;
  bool busy_ = false;  // a sink calling back into the table is a broken invariant
};

}  // namespace tovix_lib::runtime_engine
