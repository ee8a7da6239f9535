#pragma once
// A key that touches one fixed point: held as long as the key ("Sync"), repeated while held ("Interval"), one tap
// on press ("SingleOnDown"), one tap after a short press ("Single"), or a touch after 300 ms held ("Long").

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/config.hpp"
#include "engine/context.hpp"

namespace tovix_lib::runtime_engine::mappers {

inline constexpr double kTapLongPressMs = 300;

class TapMapper : public std::enable_shared_from_this<TapMapper> {
 public:
  static std::shared_ptr<TapMapper> create(config::TapMapping record, MapperContext context, std::uint64_t owner);

  void key_down(const config::Shortcut& shortcut);
  void key_up(const config::Shortcut& shortcut);
  void reset();
  void dispose();

  const config::TapMapping& record() const { return record_; }
  bool& busy_flag() { return busy_; }

 private:
  TapMapper(config::TapMapping record, MapperContext context, std::uint64_t owner);
  // A touch that lasts `duration`, its lift on a timer of its own.
  struct LiveTap {
    std::uint64_t id = 0;
    std::uint8_t slot = 0;
    double down_at = 0;
    double lift_at = 0;
  };

  void tap_once();
  void repeat_tap();
  void lift_tap(std::uint64_t id);
  void lift_taps_if(const auto& due);
  std::optional<std::uint8_t> finger_down_at_point();
  void lift();
  void long_press_fire(bool sync_release);

  config::TapMapping record_;
  MapperContext context_;
  std::uint64_t owner_;
  Point pixel_;
  std::optional<std::uint64_t> repeat_timer_;
  std::optional<std::uint64_t> long_timer_;
  // The repeated ("Interval") taps now down, oldest first: a tap's lift also lifts the taps that went down after
  // it, never one that went down in the same instant (it would touch for no time at all).
  std::vector<LiveTap> taps_;
  std::uint64_t next_tap_id_ = 1;
  // A "Sync" Tap's finger is down: one finger while any of its keys is held.
  bool sync_down_ = false;
  double press_time_ = 0;
  bool long_pending_ = false;
  bool long_held_ = false;
  bool disposed_ = false;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::mappers
