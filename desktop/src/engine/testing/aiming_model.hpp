#pragma once
// The reference model's Aiming control and the FreeLook that borrows its finger, written from their rules: the
// aiming key's release switches aiming mode; in it every motion drags one finger by the motion times the
// sensitivity; a finger that leaves its circle is re-centred ("Default": lifted and put back at the centre after
// the re-centre delay, "Nonstop": a second finger at the centre, the first lifted at the next motion, "Stop": held
// at the limit); with auto-release a pause in the motion lifts it. A FreeLook key held in aiming mode moves the
// finger to the FreeLook's own area, sensitivity and limits (up, 15 ms, down after the enter delay) and its release
// moves it back (after the exit delay). Its own timers are ordered as the engine orders them: by due time, then by
// when they were set. A scene may hold two: each has its own key, finger and mode, and every one that turns its mode
// on or off says so to the scene's one aiming flag, which the FreeLook and the primary button read; the later one
// is the one the FreeLook, a macro and a scene switch reach.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/testing/model_types.hpp"

namespace tovix_lib::runtime_engine::testing::model {

inline constexpr const char* kLookKey = "KEYCODE_F";
inline constexpr const char* kAim2Key = "KEYCODE_V";  // a second Aiming control's own key

enum class Recentre : std::uint8_t { standard, nonstop, stop };  // "Default", "Nonstop", "Stop"

// Where a finger aims and how: the Aiming control's own, or a FreeLook's.
struct AimArea {
  Pct at;
  double sensitivity = 1;
  double sensitivity_y = 1;
  double radius = 10;
  bool has_boundary = true;
  Recentre mode = Recentre::stop;
  double recentre_delay = 0;
};
// An Aiming control on KEYCODE_GRAVE, or a second one on its own key or the same.
struct AimSpec : AimArea {
  const char* key = "KEYCODE_GRAVE";
  bool auto_release = false;
  double auto_release_delay = 0;  // ms without motion that lift the finger
};
// A FreeLook on KEYCODE_F.
struct FreeLookSpec : AimArea {
  double enter_delay = 0;
  double exit_delay = 0;
};

struct AimHost : ControlHost {
  std::function<std::pair<double, double>(double, double)> offset;  // the scene's random offset of a touch-down
  std::function<void(Touch::Kind, Phone)> touch;                    // a report of the aiming finger
  std::function<void(bool)> set_active;                             // the scene's aiming flag, and its event
};

class AimingModel {
 public:
  AimingModel(AimSpec spec, std::optional<FreeLookSpec> look, AimHost host)
      : a_(spec), look_(look), h_(std::move(host)) {
    own_ = {{px_x(a_.at.x), px_y(a_.at.y)}, boundary(a_.radius, a_.has_boundary)};
    geo_ = own_;
    sens_ = {a_.sensitivity, a_.sensitivity_y};
  }

  bool on() const { return on_; }

  // The aiming key comes up.
  void toggle() {
    if (on_)
      exit_aiming();
    else
      switch_to(true);
  }
  // A macro's aiming command.
  void switch_to(bool on) {
    if (!on) return exit_aiming();
    on_ = true;
    h_.set_active(true);
  }
  // A scene switch in aiming mode: the new scene's control is on, its finger goes down with the next motion.
  void turn_on() { on_ = true; }

  // The FreeLook key, which the scene passes on only while its aiming flag is set: this control's finger goes to
  // the FreeLook's area, or comes back, whether or not its own mode is on.
  void look(bool down) {
    if (!look_) return;
    for (auto* t : {&recentre_, &auto_release_, &press_, &switch_}) t->reset();
    lift_all();
    recentring_ = false;
    switch_ = Timer{h_.now() + kSwitchMs, h_.order()};
    entering_ = down;
  }

  void motion(double dx, double dy) {
    if (quiet_until_ > 0 && h_.now() - quiet_until_ < kQuietMs) return;
    if (!on_) return;
    if (recentring_ && mode() != Recentre::nonstop) return;
    if (paused_ || switch_) return;  // departure 9: between the two geometries the finger is on its way
    if (!touching_) {
      touching_ = true;
      way_x_ = way_y_ = {};
      const auto [x, y] = h_.offset(geo_.centre.x, geo_.centre.y);
      pos_ = {x, y};
      down_main(pos_);
    } else if (!override_ && a_.auto_release) {
      auto_release_ = Timer{h_.now() + std::max(a_.auto_release_delay, 0.0), h_.order()};
    }
    const double mx = step(finite(sens_.x), dx, way_x_);
    const double my = step(finite(sens_.y), dy, way_y_);
    if (second_ && mode() == Recentre::nonstop) {  // the finger replaced comes up, the one at the centre goes on
      if (main_) h_.touch(Touch::Kind::up, h_.place(old_pos_.x + mx, old_pos_.y + my));
      main_ = second_;
      second_.reset();
      recentring_ = false;
    }
    const Pt n{pos_.x + mx, pos_.y + my};
    const double limit = geo_.boundary - 2;
    const bool on_screen = n.x > kMarginPx && n.x < h_.width - kMarginPx && n.y > kMarginPx &&
                           n.y < h_.height - kMarginPx;
    // Departure 10: without a boundary the screen's edge is the limit.
    if (on_screen && (std::hypot(n.x - geo_.centre.x, n.y - geo_.centre.y) < limit || !has_boundary())) {
      if (n != pos_) move_main(n);
      pos_ = n;
      return;
    }
    switch (mode()) {
      case Recentre::stop: {
        Pt q{std::clamp(n.x, kMarginPx, h_.width - kMarginPx), std::clamp(n.y, kMarginPx, h_.height - kMarginPx)};
        const double vx = q.x - geo_.centre.x, vy = q.y - geo_.centre.y, len = std::hypot(vx, vy);
        if (len >= limit && len > 0)
          q = {geo_.centre.x + std::floor(vx * limit / len + 0.5), geo_.centre.y + std::floor(vy * limit / len + 0.5)};
        if (q != pos_) move_main(q);
        pos_ = q;
        return;
      }
      case Recentre::nonstop:
        move_main(n);
        recentring_ = true;
        old_pos_ = pos_;
        pos_ = geo_.centre;
        if (h_.slot_free()) h_.touch(Touch::Kind::down, *(second_ = h_.place(geo_.centre.x, geo_.centre.y)));
        return;
      case Recentre::standard: {
        const double d = delay();
        recentring_ = true;
        lift_all();
        if (d > 0)
          recentre_ = Timer{h_.now() + d, h_.order()};
        else
          retouch();
        return;
      }
    }
  }

  // A release command: the control's own geometry back, its finger lifted; aiming mode stays.
  void reset() {
    if (override_) restore();
    release_finger();
  }

  std::vector<Phone> fingers() const {
    std::vector<Phone> out;
    for (const auto& f : {main_, second_})
      if (f) out.push_back(*f);
    return out;
  }

  // The earliest of its timers: when it is due and when it was set.
  std::optional<std::pair<double, std::uint64_t>> next_timer() const {
    return when(first_due({&recentre_, &auto_release_, &press_, &switch_}));
  }

  // The earliest timer fires; the scene fires the timers of all its controls one by one in the engine's order.
  void fire_next() {
    auto* due = first_due({&recentre_, &auto_release_, &press_, &switch_});
    if (!due) return;
    due->reset();
    if (due == &recentre_) {
      retouch();
    } else if (due == &auto_release_) {
      release_finger();  // the next motion touches down again
    } else if (due == &press_) {
      press();
    } else {
      land_switch();
    }
  }

 private:
  static constexpr double kQuietMs = 10;
  static constexpr double kSwitchMs = 15;
  static constexpr double kMarginPx = 20;
  static constexpr double kNoBoundary = 10'000'000;

  struct Pt {
    double x = 0, y = 0;
    bool operator==(const Pt&) const = default;
  };
  struct Geometry {
    Pt centre;
    double boundary = 0;
  };
  using Timer = ModelTimer;

  double px_x(double pct) const { return std::trunc(pct * h_.width / 100); }
  double px_y(double pct) const { return std::trunc(pct * h_.height / 100); }
  double boundary(double radius, bool has) const {
    return has ? std::trunc(std::min(h_.width, h_.height) * radius / 100) : kNoBoundary;
  }
  static double finite(double v) { return std::isfinite(v) ? v : 1; }

  Recentre mode() const { return override_ ? look_->mode : a_.mode; }
  bool has_boundary() const { return override_ ? look_->has_boundary : a_.has_boundary; }
  double delay() const { return override_ ? look_->recentre_delay : a_.recentre_delay; }

  // Departure 6, one axis of the aim since the finger went down: where the motion times the sensitivity has
  // brought it, in tenths of a pixel, and how many pixels the finger has gone. The drawn sensitivities have one
  // decimal and the counts none, so the model counts the aim exactly, halves and all.
  struct Way {
    double aim_tenths = 0, finger = 0;
  };
  // The finger to the aim's nearest pixel, not against the motion's way, and at a slow sensitivity a pixel that
  // way when the motion would leave it short of the aim.
  static double step(double s, double d, Way& w) {
    if (d == 0) return 0;
    w.aim_tenths += std::round(s * 10) * d;
    const double way = d > 0 ? 1 : -1;
    double m = std::floor((w.aim_tenths + 5) / 10) - w.finger;
    if (m * way < 0) m = 0;
    if (m == 0 && s < 1 && (w.aim_tenths - 10 * w.finger) * way > 0) m = way;
    w.finger += m;
    return m;
  }

  // ---- the finger: `main_` the one the motion moves, `second_` a "Nonstop" finger at the centre ----
  void down_main(Pt p) {
    main_.reset();
    if (h_.slot_free()) h_.touch(Touch::Kind::down, *(main_ = h_.place(p.x, p.y)));
  }
  void move_main(Pt p) {
    if (main_) h_.touch(Touch::Kind::move, *(main_ = h_.place(p.x, p.y)));
  }
  // Every finger of the control up where the phone last saw it.
  void lift_all() {
    for (auto* f : {&main_, &second_}) {
      if (*f) h_.touch(Touch::Kind::up, **f);
      f->reset();
    }
  }

  // Departure 9: every lift of the finger ends a re-centre and a pause with it.
  void release_finger() {
    touching_ = false;
    for (auto* t : {&recentre_, &auto_release_, &press_, &switch_}) t->reset();
    lift_all();
    recentring_ = false;
    paused_ = false;
  }

  // Departure 9: leaving aiming mode also gives back a FreeLook's geometry.
  void exit_aiming() {
    if (!on_) return;
    on_ = false;
    release_finger();
    restore();
    quiet_until_ = h_.now();
    h_.set_active(false);
  }

  void restore() {
    geo_ = own_;
    pos_ = own_.centre;
    override_ = false;
    sens_ = {a_.sensitivity, a_.sensitivity_y};
    paused_ = false;
    way_x_ = way_y_ = {};
  }

  // Down again at the exact centre after a "Default" re-centre.
  void retouch() {
    if (!on_) return;
    pos_ = geo_.centre;
    way_x_ = way_y_ = {};
    down_main(pos_);
    recentring_ = false;
  }

  // The 15 ms are over: the other geometry, and the touch-down after its delay.
  void land_switch() {
    paused_ = true;
    way_x_ = way_y_ = {};
    double wait = 0;
    if (entering_) {
      override_ = true;
      sens_ = {look_->sensitivity, look_->sensitivity_y};
      geo_ = {{px_x(look_->at.x), px_y(look_->at.y)}, boundary(look_->radius, look_->has_boundary)};
      wait = look_->enter_delay;
    } else {
      geo_ = own_;
      override_ = false;
      sens_ = {a_.sensitivity, a_.sensitivity_y};
      wait = look_->exit_delay;
    }
    pos_ = geo_.centre;
    if (wait > 0)
      press_ = Timer{h_.now() + wait, h_.order()};
    else
      press();
  }

  // Departure 9: the finger put down here is the one the next motion moves.
  void press() {
    paused_ = false;
    if (!on_) return;
    const auto [x, y] = h_.offset(geo_.centre.x, geo_.centre.y);
    pos_ = {x, y};
    down_main(pos_);
    way_x_ = way_y_ = {};
    touching_ = true;
  }

  AimSpec a_;
  std::optional<FreeLookSpec> look_;
  AimHost h_;
  Geometry own_, geo_;
  Pct sens_;
  bool override_ = false;
  bool on_ = false, touching_ = false, paused_ = false, recentring_ = false, entering_ = false;
  Pt pos_;             // where the motion has put the finger, pixels
  Pt old_pos_;         // where a "Nonstop" finger left at the centre's touch-down was, whose lift the next step places
  Way way_x_, way_y_;  // since the finger went down
  double quiet_until_ = 0;
  std::optional<Phone> main_, second_;  // as the reports placed them
  std::optional<Timer> recentre_, auto_release_, press_, switch_;
};

}  // namespace tovix_lib::runtime_engine::testing::model
