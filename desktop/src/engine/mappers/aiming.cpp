#include "engine/mappers/aiming.hpp"

#include "engine/borrow.hpp"

#include <algorithm>
#include <cmath>

namespace tovix_lib::runtime_engine::mappers {

namespace {

// Within the edge margin of a screen side; a side narrower than both margins leaves only its middle.
double clamp_to_screen(double v, double side) {
  const double lo = std::min(kEdgeMarginPx, side / 2);
  return std::clamp(v, lo, std::max(side - kEdgeMarginPx, lo));
}

double finite_or_one(double v) { return std::isfinite(v) ? v : 1; }

// s·d plus what earlier steps left over, rounded with floor(v + 0.5). A slow sensitivity still moves the finger a
// pixel for a motion it would swallow, when what is owed points the motion's way; a step never goes against its
// motion. What is left over is carried into the next step, so moves whose counts sum to zero bring the finger back
// where it started, however the capture split them.
// This replaces the plain rule "a step that rounds to 0 while d ≠ 0 and s < 1 becomes sign(d)": that rule never
// loses a slow motion either, but it moves one pixel per count whatever the sensitivity (ten motions of +1 at 0.3
// move 10 px instead of about 3), and a back-and-forth of equal counts drifts instead of returning.
// Decimal sensitivities leave float noise in the carry (0.3 - 0.6 + 0.3 comes to 5.6e-17, and a sum of exact
// halves can come to a hair under one): a billionth of a pixel neither owes a pixel nor misses a half.
double carried_step(double sensitivity, double d, double& carry) {
  constexpr double kNoisePx = 1e-9;
  if (d == 0) return 0;  // what is owed waits for a motion on its axis
  const double want = carry + sensitivity * d;
  double m = std::floor(want + 0.5 + kNoisePx);
  if (d > 0) m = std::max(m, want > kNoisePx && sensitivity < 1 ? 1.0 : 0.0);
  if (d < 0) m = std::min(m, want < -kNoisePx && sensitivity < 1 ? -1.0 : 0.0);
  carry = std::isfinite(want - m) ? want - m : 0;
  return m;
}

double distance(Point a, Point b) { return std::hypot(a.first - b.first, a.second - b.second); }

double boundary_of(const MapperContext& c, double radius, bool has_boundary) {
  return has_boundary ? std::trunc(c.short_side * radius / 100) : kNoBoundary;
}

}  // namespace

std::shared_ptr<AimingMapper> AimingMapper::create(config::AimingMapping record, MapperContext context,
                                                   std::uint64_t owner, std::shared_ptr<bool> aiming_flag) {
  return std::shared_ptr<AimingMapper>(
      new AimingMapper(std::move(record), std::move(context), owner, std::move(aiming_flag)));
}

AimingMapper::AimingMapper(config::AimingMapping record, MapperContext context, std::uint64_t owner,
                           std::shared_ptr<bool> flag)
    : record_(std::move(record)),
      context_(std::move(context)),
      owner_(owner),
      aiming_flag_(std::move(flag)),
      center_(context_.to_pixels(record_.position)),
      boundary_(boundary_of(context_, record_.radius, record_.has_boundary)),
      aim_center_(center_),
      aim_boundary_(boundary_),
      aim_sensitivity_(record_.sensitivity),
      saved_center_(center_),
      saved_boundary_(boundary_) {}

void AimingMapper::install_hooks() {
  MapperHooks& hooks = *context_.hooks;
  std::weak_ptr<bool> flag = aiming_flag_;
  hooks.aiming_active = make_slot<bool()>([flag] {
    auto f = flag.lock();
    return f && *f;
  });
  std::weak_ptr<AimingMapper> weak = weak_from_this();
  hooks.aiming_switch = make_slot<void(bool)>(
      [weak](bool on) { with_mapper(weak, [on](AimingMapper& m) { m.aiming_switch(on); }); });
  hooks.free_look_enter = make_slot<void(const FreeLookArea&)>(
      [weak](const FreeLookArea& area) { with_mapper(weak, [&](AimingMapper& m) { m.free_look_enter(area); }); });
  hooks.free_look_exit = make_slot<void(const FreeLookArea&)>(
      [weak](const FreeLookArea& area) { with_mapper(weak, [&](AimingMapper& m) { m.free_look_exit(area); }); });
}

config::RecenterMode AimingMapper::recenter_mode() const {
  return override_active_ ? override_recenter_mode_ : record_.recenter_mode;
}
bool AimingMapper::has_boundary() const { return override_active_ ? override_has_boundary_ : record_.has_boundary; }
double AimingMapper::recenter_delay() const {
  return override_active_ ? override_recenter_delay_ : record_.recenter_delay;
}

void AimingMapper::cancel(std::optional<std::uint64_t>& timer) {
  if (timer) context_.runtime->cancel_timer(*std::exchange(timer, std::nullopt));
}

void AimingMapper::set_aiming_active(bool on) { MapperHooks::call(context_.hooks->set_aiming_active, on); }

void AimingMapper::key_up(const config::Shortcut&) {
  if (disposed_) return;
  if (aiming_on_)
    exit_aiming();
  else
    enter_aiming();
}

void AimingMapper::aiming_switch(bool on) {
  if (on) {
    aiming_on_ = true;
    set_aiming_active(true);
  } else {
    exit_aiming();
  }
}

void AimingMapper::enter_aiming() {
  aiming_on_ = true;
  set_aiming_active(true);
}

void AimingMapper::exit_aiming() {
  if (!aiming_on_) return;
  aiming_on_ = false;
  cancel(recenter_timer_);
  release_finger();
  // A FreeLook area borrowed (or being switched to or from) ends with aiming mode: the next aim starts from
  // this mapping's own geometry.
  restore_geometry();
  quiet_until_ = context_.runtime->now();
  set_aiming_active(false);
}

void AimingMapper::restore_geometry() {
  aim_center_ = finger_pos_ = saved_center_;
  override_active_ = false;
  aim_sensitivity_ = record_.sensitivity;
  aim_boundary_ = saved_boundary_;
  paused_ = false;
  last_step_ = {0, 0};
  carry_ = {0, 0};
}

void AimingMapper::release_finger() {
  touching_ = false;
  cancel(recenter_timer_);
  cancel(auto_release_timer_);
  cancel(press_timer_);
  cancel(switch_timer_);
  context_.fingers->finger_up(owner_, std::nullopt, std::nullopt);
  slot_ = -1;
  // Both fingers of a re-centre are gone with it; a re-centre or a press left marked would ignore every later
  // motion.
  pending_slot_ = -1;
  recentering_ = false;
  paused_ = false;
}

void AimingMapper::on_motion(double dx, double dy) {
  if (disposed_) return;
  if (quiet_until_ > 0 && context_.runtime->now() - quiet_until_ < kMotionQuietMs) return;
  if (!aiming_on_) return;
  if (recentering_ && recenter_mode() != config::RecenterMode::nonstop) return;
  // While a switch to or from a FreeLook area is under way the finger is up and about to go down elsewhere.
  if (paused_ || switch_timer_) return;

  if (!touching_) {
    touching_ = true;
    carry_ = {0, 0};  // a fresh touch starts from its own point
    const Point p = context_.random_offset(aim_center_.first, aim_center_.second);
    const Point pp = percent(p);
    const auto slot = context_.fingers->finger_down(owner_, pp.first, pp.second);
    slot_ = slot ? *slot : -1;
    finger_pos_ = p;
  } else if (!override_active_ && record_.auto_release) {
    cancel(auto_release_timer_);
    std::weak_ptr<AimingMapper> weak = weak_from_this();
    auto_release_timer_ = context_.runtime->schedule_timer(
        record_.auto_release_delay, [weak] { with_mapper(weak, [](AimingMapper& m) { m.release_finger(); }); });
  }

  const double sx = finite_or_one(aim_sensitivity_.x);
  const double sy = finite_or_one(aim_sensitivity_.y);
  const double mx = carried_step(sx, dx, carry_.first);
  const double my = carried_step(sy, dy, carry_.second);
  last_step_ = {mx, my};

  if (pending_slot_ != -1 && recenter_mode() == config::RecenterMode::nonstop) {
    const Point old = percent({old_pos_.first + mx, old_pos_.second + my});
    if (slot_ >= 0 && context_.fingers->holds(owner_, static_cast<std::size_t>(slot_)))
      context_.fingers->finger_up(owner_, old, static_cast<std::uint32_t>(slot_));
    slot_ = pending_slot_;
    pending_slot_ = -1;
    recentering_ = false;
  }

  const Point n{finger_pos_.first + mx, finger_pos_.second + my};
  const double limit = aim_boundary_ - 2;
  const bool on_screen = n.first > kEdgeMarginPx && n.first < context_.width - kEdgeMarginPx &&
                         n.second > kEdgeMarginPx && n.second < context_.height - kEdgeMarginPx;
  // Without a boundary the screen's edge stands for one: a finger pinned there would stop the turn.
  if (on_screen && (distance(n, aim_center_) < limit || !has_boundary())) {
    if (n != finger_pos_) {
      context_.fingers->finger_move(owner_, percent(n), std::nullopt);
      finger_pos_ = n;
    }
    return;
  }

  switch (recenter_mode()) {
    case config::RecenterMode::stop: {
      Point c{clamp_to_screen(n.first, context_.width), clamp_to_screen(n.second, context_.height)};
      const Point v{c.first - aim_center_.first, c.second - aim_center_.second};
      const double len = std::hypot(v.first, v.second);
      if (len >= limit && len > 0)
        c = {aim_center_.first + std::floor(v.first * limit / len + 0.5),
             aim_center_.second + std::floor(v.second * limit / len + 0.5)};
      if (c != finger_pos_) {
        context_.fingers->finger_move(owner_, percent(c), std::nullopt);
        finger_pos_ = c;
      }
      break;
    }
    case config::RecenterMode::nonstop:
      context_.fingers->finger_move(owner_, percent(n), std::nullopt);
      recenter();
      break;
    case config::RecenterMode::standard: {
      const double delay = recenter_delay();
      recenter();
      if (delay > 0) {
        cancel(recenter_timer_);
        std::weak_ptr<AimingMapper> weak = weak_from_this();
        recenter_timer_ = context_.runtime->schedule_timer(
            delay, [weak] { with_mapper(weak, [](AimingMapper& m) { m.retouch(); }); });
      } else {
        retouch();
      }
      break;
    }
  }
}

void AimingMapper::recenter() {
  recentering_ = true;
  if (recenter_mode() == config::RecenterMode::nonstop) {
    old_pos_ = finger_pos_;
    finger_pos_ = aim_center_;
    const Point c = percent(aim_center_);
    const auto slot = context_.fingers->finger_down(owner_, c.first, c.second);
    pending_slot_ = slot ? *slot : -1;
  } else {
    context_.fingers->finger_up(owner_, std::nullopt, std::nullopt);
  }
}

void AimingMapper::retouch() {
  if (!aiming_on_) return;
  finger_pos_ = aim_center_;
  carry_ = {0, 0};
  const Point c = percent(aim_center_);
  const auto slot = context_.fingers->finger_down(owner_, c.first, c.second);
  slot_ = slot ? *slot : -1;
  recentering_ = false;
}

void AimingMapper::press_now() {
  paused_ = false;
  // The FreeLook hooks reach the scene's last Aiming mapper, whichever one turned aiming mode on: a mapper whose
  // own mode is off keeps its finger up.
  if (!aiming_on_) return;
  const Point p = context_.random_offset(aim_center_.first, aim_center_.second);
  const Point pp = percent(p);
  const auto slot = context_.fingers->finger_down(owner_, pp.first, pp.second);
  slot_ = slot ? *slot : -1;
  finger_pos_ = p;
  carry_ = {0, 0};
  paused_ = false;
  touching_ = true;  // the first motion after it moves this finger rather than putting down another
}

void AimingMapper::delayed_press(double delay) {
  if (delay > 0) {
    std::weak_ptr<AimingMapper> weak = weak_from_this();
    press_timer_ = context_.runtime->schedule_timer(delay, [weak] {
      with_mapper(weak, [](AimingMapper& m) {
        m.press_timer_.reset();
        m.press_now();
      });
    });
  } else {
    press_now();
  }
}

void AimingMapper::switch_geometry(const FreeLookArea& area, bool entering) {
  cancel(recenter_timer_);
  cancel(auto_release_timer_);
  cancel(press_timer_);
  cancel(switch_timer_);
  context_.fingers->finger_up(owner_, std::nullopt, std::nullopt);
  slot_ = pending_slot_ = -1;
  recentering_ = false;
  std::weak_ptr<AimingMapper> weak = weak_from_this();
  switch_timer_ = context_.runtime->schedule_timer(kFreeLookSwitchMs, [weak, area, entering] {
    with_mapper(weak, [&](AimingMapper& m) {
      if (m.disposed_) return;
      m.switch_timer_.reset();
      m.paused_ = true;
      m.last_step_ = {0, 0};
      m.carry_ = {0, 0};
      if (entering) {
        m.override_active_ = true;
        m.override_recenter_mode_ = area.recenter_mode;
        m.override_has_boundary_ = area.has_boundary;
        m.override_recenter_delay_ = area.recenter_delay;
        m.aim_sensitivity_ = area.sensitivity;
        m.aim_center_ = m.finger_pos_ = area.center;
        m.aim_boundary_ = area.boundary;
        m.delayed_press(area.enter_delay);
      } else {
        m.aim_center_ = m.finger_pos_ = m.saved_center_;
        m.override_active_ = false;
        m.aim_sensitivity_ = m.record_.sensitivity;
        m.aim_boundary_ = m.saved_boundary_;
        m.delayed_press(area.exit_delay);
      }
    });
  });
}

void AimingMapper::free_look_enter(const FreeLookArea& area) { switch_geometry(area, true); }
void AimingMapper::free_look_exit(const FreeLookArea& area) { switch_geometry(area, false); }

void AimingMapper::reset() {
  if (override_active_) {
    restore_geometry();
    recentering_ = false;
  }
  release_finger();
  slot_ = -1;
  pending_slot_ = -1;
  recentering_ = false;
  last_step_ = {0, 0};
  carry_ = {0, 0};
}

void AimingMapper::dispose() {
  disposed_ = true;
  reset();
  paused_ = false;
}

FreeLookMapper::FreeLookMapper(const config::FreeLookMapping& record, MapperContext context)
    : record_(record), context_(std::move(context)) {
  area_.center = context_.to_pixels(record_.position);
  area_.sensitivity = record_.sensitivity;
  area_.boundary = boundary_of(context_, record_.radius, record_.has_boundary);
  area_.recenter_delay = record_.recenter_delay;
  area_.enter_delay = record_.enter_delay;
  area_.exit_delay = record_.exit_delay;
  area_.recenter_mode = record_.recenter_mode;
  area_.has_boundary = record_.has_boundary;
}

bool FreeLookMapper::aiming_active() const {
  const auto& slot = context_.hooks->aiming_active;
  return slot && *slot && (*slot)();
}

void FreeLookMapper::key_down(const config::Shortcut&) {
  if (disposed_ || !aiming_active()) return;
  MapperHooks::call(context_.hooks->free_look_enter, area_);
}

void FreeLookMapper::key_up(const config::Shortcut&) {
  if (disposed_ || !aiming_active()) return;
  MapperHooks::call(context_.hooks->free_look_exit, area_);
}

}  // namespace tovix_lib::runtime_engine::mappers
