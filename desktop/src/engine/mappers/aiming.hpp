#pragma once
// Aiming: relative mouse motion drags one finger over the camera area while aiming mode is on; the shortcut's
// release switches the mode. When the finger leaves its circle it is re-centred ("Default": lifted and put
// back at the centre, "Nonstop": a second finger at the centre, "Stop": held at the limit). FreeLook borrows
// the aiming finger for its own area while its key is held.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/config.hpp"
#include "engine/context.hpp"

namespace tovix_lib::runtime_engine::mappers {

inline constexpr double kNoBoundary = 10'000'000;
inline constexpr double kMotionQuietMs = 10;
inline constexpr double kFreeLookSwitchMs = 15;
inline constexpr double kEdgeMarginPx = 20;

class AimingMapper : public std::enable_shared_from_this<AimingMapper> {
 public:
  static std::shared_ptr<AimingMapper> create(config::AimingMapping record, MapperContext context, std::uint64_t owner,
                                              std::shared_ptr<bool> aiming_flag);

  void key_down(const config::Shortcut&) {}
  void key_up(const config::Shortcut& shortcut);
  void on_motion(double dx, double dy);
  void reset();
  void dispose();

  void aiming_switch(bool on);
  void free_look_enter(const FreeLookArea& area);
  void free_look_exit(const FreeLookArea& area);
  // Turned on directly when a scene switch keeps aiming mode.
  void set_aiming_on() { aiming_on_ = true; }

  // Installs hook slots 4 to 7 over this mapper.
  void install_hooks();

  const config::AimingMapping& record() const { return record_; }
  bool& busy_flag() { return busy_; }
  bool aiming_on() const { return aiming_on_; }
  Point finger_pos() const { return finger_pos_; }
  // A replacement finger of a "Nonstop" re-centre waits for the next motion to lift the old one.
  bool replacing() const { return pending_slot_ != -1; }

 private:
  AimingMapper(config::AimingMapping record, MapperContext context, std::uint64_t owner, std::shared_ptr<bool> flag);

  void enter_aiming();
  void exit_aiming();
  void release_finger();
  void restore_geometry();
  void recenter();
  void retouch();
  void delayed_press(double delay);
  void press_now();
  void switch_geometry(const FreeLookArea& area, bool entering);
  void cancel(std::optional<std::uint64_t>& timer);
  void set_aiming_active(bool on);
  config::RecenterMode recenter_mode() const;
  bool has_boundary() const;
  double recenter_delay() const;
  Point percent(Point p) const { return context_.to_percent(p.first, p.second); }

  config::AimingMapping record_;
  MapperContext context_;
  std::uint64_t owner_;
  std::shared_ptr<bool> aiming_flag_;
  Point center_;
  double boundary_;

  Point aim_center_;
  double aim_boundary_;
  config::Position aim_sensitivity_;
  Point saved_center_;
  double saved_boundary_;
  bool override_active_ = false;
  config::RecenterMode override_recenter_mode_ = config::RecenterMode::standard;
  bool override_has_boundary_ = false;
  double override_recenter_delay_ = 0;
  Point finger_pos_{0, 0};
  Point old_pos_{0, 0};
  Point last_step_{0, 0};
  Point carry_{0, 0};  // what the motion steps have rounded away, carried into the next
  int slot_ = -1;
  int pending_slot_ = -1;
  double quiet_until_ = 0;
  bool aiming_on_ = false;
  bool touching_ = false;
  bool paused_ = false;
  bool recentering_ = false;
  bool disposed_ = false;
  bool busy_ = false;
  std::optional<std::uint64_t> recenter_timer_;
  std::optional<std::uint64_t> auto_release_timer_;
  std::optional<std::uint64_t> press_timer_;
  std::optional<std::uint64_t> switch_timer_;
};

class FreeLookMapper {
 public:
  FreeLookMapper(const config::FreeLookMapping& record, MapperContext context);

  void key_down(const config::Shortcut& shortcut);
  void key_up(const config::Shortcut& shortcut);
  void reset() {}
  void dispose() { disposed_ = true; }

  const config::FreeLookMapping& record() const { return record_; }
  const FreeLookArea& area() const { return area_; }
  bool& busy_flag() { return busy_; }

 private:
  bool aiming_active() const;

  config::FreeLookMapping record_;
  MapperContext context_;
  FreeLookArea area_;
  bool disposed_ = false;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::mappers
