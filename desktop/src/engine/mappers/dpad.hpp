#pragma once
// A virtual joystick driven by four direction keys: while a direction is held one finger touches the joystick and
// travels a radius away from its centre in the held direction or diagonal, stepping straight or along curved,
// accelerating paths with a slow jitter around the target; after the last key is let go the finger is lifted
// after a release delay. An optional radius key enlarges the radius while held or as a toggle.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/config.hpp"
#include "engine/context.hpp"

namespace tovix_lib::runtime_engine::mappers {

// The shortest time between a lift and the next touch-down of the same joystick.
inline constexpr double kDpadRetouchGapMs = 50;
// Targets keep this many pixels away from every screen edge.
inline constexpr double kDpadEdgeMarginPx = 20;
// Ticks this soon after the touch-down move one pixel per axis, so the game sees the touch before the drag.
inline constexpr double kDpadGentleStartMs = 20;
// The most points one planned path holds, whatever the record's step sizes, jitter period and the screen's size say:
// a travel across a large screen in one-pixel steps fits, and planning it stays far below a millisecond.
inline constexpr std::size_t kDpadMaxPathPoints = 4096;

struct PixelPoint {
  double x = 0;
  double y = 0;
  bool operator==(const PixelPoint&) const = default;
};

enum class DpadDirection : std::uint8_t { up = 0, down = 1, left = 2, right = 3 };

class DpadMapper : public std::enable_shared_from_this<DpadMapper> {
 public:
  static std::shared_ptr<DpadMapper> create(config::DpadMapping record, MapperContext context, std::uint64_t owner);

  void key_down(const config::Shortcut& shortcut);
  void key_up(const config::Shortcut& shortcut);
  void reset();
  void dispose();

  const config::DpadMapping& record() const { return *record_; }
  bool& busy_flag() { return busy_; }

  // Read-only views for tests.
  PixelPoint target() const { return target_; }
  PixelPoint current() const { return current_; }
  double radius_now() const { return radius_now_; }
  const std::vector<PixelPoint>& path() const { return path_; }
  bool active() const { return active_; }

 private:
  DpadMapper(config::DpadMapping record, MapperContext context, std::uint64_t owner);

  std::optional<DpadDirection> direction_of(const config::Shortcut& shortcut) const;
  bool is_radius_key(const config::Shortcut& shortcut) const;
  void start();
  void release();
  void delayed_start();
  void direction_up(DpadDirection direction);
  void on_release_delay();
  void cancel(std::optional<std::uint64_t>& timer);
  void clear_path();

  // Movement planning.
  PixelPoint offset_point(std::optional<PixelPoint> p);
  void retarget();
  void plan_path();
  void jitter_path();
  void tick();
  PixelPoint plain_step();

  std::unique_ptr<config::DpadMapping> record_;
  MapperContext context_;
  std::uint64_t owner_;
  PixelPoint center_;
  double base_radius_;
  double radius_step_;

  double radius_now_;
  bool radius_toggled_ = false;
  bool radius_held_ = false;                // the radius key is down, with "holdToChangeRadius"
  std::vector<DpadDirection> press_order_;  // the held directions, oldest press first, no repeats
  bool active_ = false;
  bool release_pending_ = false;
  bool disposed_ = false;
  std::optional<PixelPoint> origin_;
  PixelPoint current_;
  PixelPoint target_;
  std::vector<PixelPoint> path_;
  std::size_t path_index_ = 0;
  bool path_active_ = false;
  bool jitter_active_ = false;
  bool from_rest_ = true;
  double last_release_time_ = 0;
  double start_time_ = 0;
  std::optional<std::uint64_t> tick_timer_;
  std::optional<std::uint64_t> start_timer_;
  // The direction last pressed while the start waits out the retouch gap, when, and how long it was held if it
  // came up before the start: the start then plays it as a press of that length.
  std::optional<DpadDirection> gap_press_;
  double gap_pressed_at_ = 0;
  double gap_held_ms_ = 0;
  std::optional<std::uint64_t> brief_timer_;  // the end of such a press
  std::optional<std::uint64_t> release_timer_;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::mappers
