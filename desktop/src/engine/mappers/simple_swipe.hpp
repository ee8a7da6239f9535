#pragma once
// One straight swipe per key press: a finger touches the start and slides to the end over the duration, in moves
// 8 ms apart. Start and end are fixed points or the cursor; the finger lifts at the end ("Instant"), stays until
// the key is released ("SwipeThenHold"), or holds the start until release and then swipes ("HoldThenSwipe").

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/config.hpp"
#include "engine/context.hpp"

namespace tovix_lib::runtime_engine::mappers {

inline constexpr double kSwipeStepMs = 8;

struct SwipePoint {
  double x = 0;  // pixels
  double y = 0;
  double delay = kSwipeStepMs;
  bool operator==(const SwipePoint&) const = default;
};

// n = max(ceil(duration / 8), 1) points (at most a million); the inner ones rounded with floor(v + 0.5), the last
// exactly `to`. Each point is worked out when it is played, so a long duration costs neither memory nor time up
// front.
class SwipePath {
 public:
  SwipePath() = default;
  SwipePath(Point from, Point to, double duration);
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  SwipePoint operator[](std::size_t i) const;
  SwipePoint front() const { return (*this)[0]; }

 private:
  Point from_{0, 0};
  Point to_{0, 0};
  double sx_ = 0;
  double sy_ = 0;
  std::size_t n_ = 0;
};

// The whole path at once.
std::vector<SwipePoint> plan_path(Point from, Point to, double duration);

class SimpleSwipeMapper : public std::enable_shared_from_this<SimpleSwipeMapper> {
 public:
  static std::shared_ptr<SimpleSwipeMapper> create(config::SimpleSwipeMapping record, MapperContext context,
                                                   std::uint64_t owner);

  void key_down(const config::Shortcut& shortcut);
  void key_up(const config::Shortcut& shortcut);
  void reset();
  void dispose();

  const config::SimpleSwipeMapping& record() const { return record_; }
  bool& busy_flag() { return busy_; }

 private:
  SimpleSwipeMapper(config::SimpleSwipeMapping record, MapperContext context, std::uint64_t owner);
  bool gated(const config::Shortcut& shortcut) const;
  Point cursor_px() const;
  void begin_swipe();
  void touch_start();
  void start_path();
  void play_step(std::size_t index);
  void cancel_timer();
  void lift();

  config::SimpleSwipeMapping record_;
  MapperContext context_;
  std::uint64_t owner_;
  Point start_px_;
  Point end_px_;
  Point offset_px_;
  SwipePath swipe_path_;
  std::optional<std::uint64_t> swipe_timer_;
  std::optional<std::uint8_t> slot_;  // the finger of the swipe under way
  bool active_ = false;
  bool holding_ = false;  // "SwipeThenHold" holds a finger at its end until the key comes up
  bool disposed_ = false;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::mappers
