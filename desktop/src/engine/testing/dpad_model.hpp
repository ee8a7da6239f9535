#pragma once
// The reference model's Dpad, written from the joystick's rules: the finger goes down at the centre, travels one
// step a tick towards a target a radius away in the held direction or diagonal (straight steps with a wobble, or
// with human-like movement curved, accelerating paths with pixel noise and a slow jitter around the target), waits
// out the release delay, lifts, and keeps 50 ms between a lift and the next touch-down. Every random number is a
// draw of the engine's one stream (the host's), in the order the rules give, so the model knows each point the
// finger takes. Its own timers are ordered as the engine orders them: by due time, then by when they were set.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing/model_types.hpp"

namespace tovix_lib::runtime_engine::testing::model {

// A Dpad on I (up), K (down), J (left), L (right), with KEYCODE_U as its radius key when `radius_key`: held to
// change the radius, or each press toggling the change when `toggle_radius`.
struct DpadSpec {
  Pct at;
  double radius = 10;  // percent of the short side
  double radius_step = 10;
  double angle = 45;
  double release_delay = 0;
  double frequency = 100;
  double min_step = 1'000'000;  // pixels a tick; steps longer than any way jump straight to the target
  double max_step = 1'000'000;
  bool radius_key = false;
  bool toggle_radius = false;
  bool left_on_up = false;  // left bound to KEYCODE_I as well, which counts as up; J binds nothing
  bool human = false;       // human-like movement
  bool jitter = false;
  double jitter_amplitude = 2;  // percent of the short side
  double jitter_period = 500;   // ms
  double random_offset = 3;     // percent, the Dpad's own (with human-like movement and the scene's offset on)
};

struct DpadHost : ControlHost {
  std::function<double()> random;                       // the engine's one stream
  std::function<std::optional<double>()> scene_offset;  // percent when the scene's random offset is on
  std::function<void(Touch::Kind, Phone)> touch;        // a report of the stick's finger
};

class DpadModel {
 public:
  DpadModel(DpadSpec spec, DpadHost host) : s_(spec), h_(std::move(host)) {
    cx_ = std::trunc(s_.at.x * h_.width / 100);
    cy_ = std::trunc(s_.at.y * h_.height / 100);
    base_radius_ = std::trunc(short_side() * s_.radius / 100);
    radius_step_ = std::trunc(short_side() * s_.radius_step / 100);
    radius_ = base_radius_;
    current_ = target_ = {cx_, cy_};
  }

  static bool is_key(const std::string& n, const DpadSpec& s) {
    return direction(n, s) || (s.radius_key && n == "KEYCODE_U");
  }

  void key_down(const std::string& n) {
    const char d = direction(n, s_);
    if (!d) {
      if (s_.toggle_radius) {
        radius_ += toggled_ ? -radius_step_ : radius_step_;
        toggled_ = !toggled_;
      } else if (!radius_held_) {  // a second press without its release adds nothing (departure 7)
        radius_ += radius_step_;
        radius_held_ = true;
      }
      retarget();
      return;
    }
    if (replay_ && d == gap_press_) {  // the player holds what the replay stands in for: the player ends it
      replay_.reset();
      gap_press_ = 0;
    }
    std::erase(order_, d);
    order_.push_back(d);
    retarget();
    if (release_) {  // back to held: the finger stays down and keeps moving
      release_.reset();
      return;
    }
    if (active_) return;
    const double elapsed = h_.now() - last_release_;
    if (elapsed < kGapMs) {
      gap_press_ = d;
      gap_down_at_ = h_.now();
      gap_up_at_.reset();
      start_ = Timer{h_.now() + kGapMs - elapsed, h_.order()};
    } else {
      start();
    }
  }

  void key_up(const std::string& n) {
    const char d = direction(n, s_);
    if (!d) {
      // A held change is taken back once (departure 7); the release re-aims the stick either way.
      if (s_.toggle_radius) return;
      if (radius_held_) radius_ -= radius_step_;
      radius_held_ = false;
      retarget();
      return;
    }
    if (start_ && d == gap_press_) gap_up_at_ = h_.now();
    let_go(d);
  }

  // A release command: lifted, every direction forgotten, the time of the last lift too; a held radius change
  // goes with its key (departure 7), a toggled one stays.
  void reset() {
    release();
    order_.clear();
    if (radius_held_) radius_ -= radius_step_;
    radius_held_ = false;
    last_release_ = 0;
    start_time_ = 0;
    current_ = offset_point(Pt{cx_, cy_});
    if (s_.human) {
      clear_path();
      from_rest_ = true;
    }
    origin_.reset();
  }

  std::optional<Phone> finger() const { return finger_; }

  // The earliest of its timers: when it is due and when it was set.
  std::optional<std::pair<double, std::uint64_t>> next_timer() const {
    return when(first_due({&tick_, &start_, &release_, &replay_}));
  }

  // The earliest timer fires; the scene fires the timers of all its controls one by one in the engine's order.
  void fire_next() {
    auto* due = first_due({&tick_, &start_, &release_, &replay_});
    if (!due) return;
    if (due == &replay_) {
      replay_.reset();
      let_go(std::exchange(gap_press_, 0));
    } else if (due == &tick_) {
      tick_->due += interval();
      tick();
    } else if (due == &start_) {
      start_.reset();
      delayed_start();
    } else {
      release_.reset();
      if (order_.empty()) release();
    }
  }

 private:
  static constexpr double kGapMs = 50;
  static constexpr double kMarginPx = 20;
  static constexpr double kGentleMs = 20;
  static constexpr std::size_t kMaxPathPoints = 4096;

  struct Pt {
    double x = 0, y = 0;
    bool operator==(const Pt&) const = default;
  };
  using Timer = ModelTimer;

  static char direction(const std::string& n, const DpadSpec& s) {
    if (s.left_on_up && n == "KEYCODE_J") return 0;
    if (n == "KEYCODE_I") return 'u';
    if (n == "KEYCODE_K") return 'd';
    if (n == "KEYCODE_J") return 'l';
    if (n == "KEYCODE_L") return 'r';
    return 0;
  }
  double short_side() const { return std::min(h_.width, h_.height); }
  double interval() const { return std::max(std::trunc(1000 / s_.frequency), 1.0); }
  double random() const { return h_.random(); }

  // ---- the finger ----
  // Every touch-down, step and lift is a report, a step that stays in place too.
  void down_at(Pt p) {
    has_slot_ = h_.slot_free();
    if (has_slot_) h_.touch(Touch::Kind::down, *(finger_ = h_.place(p.x, p.y)));
  }
  void move_to(Pt p) {
    if (has_slot_) h_.touch(Touch::Kind::move, *(finger_ = h_.place(p.x, p.y)));
  }
  void lift() {
    if (finger_) h_.touch(Touch::Kind::up, *finger_);  // where the phone last saw it
    finger_.reset();
    has_slot_ = false;
  }

  void start() {
    active_ = true;
    origin_ = current_ = offset_point(Pt{cx_, cy_});
    start_time_ = h_.now();
    down_at(*origin_);
    from_rest_ = true;
    retarget();
    tick();
    tick_ = Timer{h_.now() + interval(), h_.order()};
  }

  // A direction let go: the stick waits out the release delay when it was the last.
  void let_go(char d) {
    std::erase(order_, d);
    retarget();
    if (!order_.empty() || !active_ || release_) return;
    release_ = Timer{h_.now() + std::max(s_.release_delay, 0.0), h_.order()};
  }

  // The gap is over: the stick starts if a direction is held. A direction pressed and let go within the gap is
  // played now as the same press, as long as it was held (departure 4).
  void delayed_start() {
    const char brief = gap_press_;
    if (!order_.empty()) {
      gap_press_ = 0;
      return start();
    }
    if (!brief) return;
    order_.push_back(brief);
    // Its end comes before a tick due with it, as a key's release comes before the timers of its pass.
    replay_ = Timer{h_.now() + (gap_up_at_ ? *gap_up_at_ - gap_down_at_ : 0), h_.order()};
    start();
  }

  void release() {
    tick_.reset();
    start_.reset();
    release_.reset();
    replay_.reset();
    gap_press_ = 0;
    lift();
    active_ = false;
    last_release_ = h_.now();
    if (order_.empty()) current_ = offset_point(Pt{cx_, cy_});
    if (s_.human) clear_path();
  }

  void clear_path() {
    path_.clear();
    path_index_ = 0;
    path_active_ = false;
  }

  // ---- movement ----

  // The point with the joystick's random offset: half of it on an axis through the centre.
  Pt offset_point(Pt q) const {
    const auto scene = h_.scene_offset();
    if (!scene) return q;
    double amount = s_.human && s_.random_offset > 0 ? s_.random_offset : *scene;
    const double r1 = random();
    if (q.x == cx_ || q.y == cy_) amount *= 0.5;
    const double r2 = random();
    return {q.x + std::trunc((2 * r1 - 1) * amount * h_.width / 100),
            q.y + std::trunc((2 * r2 - 1) * amount * h_.height / 100)};
  }

  // The newest held direction, each older one joining it unless it is the opposite of the one taken before it.
  void retarget() {
    if (active_ && !origin_) origin_ = offset_point(Pt{cx_, cy_});
    double hx = 0, vy = 0;
    char last = 0;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      const char c = *it;
      const bool opposite = (last == 'u' && c == 'd') || (last == 'd' && c == 'u') || (last == 'l' && c == 'r') ||
                            (last == 'r' && c == 'l');
      if (last && opposite) continue;
      if (c == 'u') vy = 1;
      if (c == 'd') vy = -1;
      if (c == 'l') hx = -1;
      if (c == 'r') hx = 1;
      last = c;
    }
    double dx = hx * radius_, dy = -vy * radius_;
    if (std::abs(hx) + std::abs(vy) == 2) {
      dx = hx * std::trunc(std::cos(s_.angle * M_PI / 180) * radius_);
      dy = -vy * std::trunc(std::sin(s_.angle * M_PI / 180) * radius_);
    }
    const Pt base = active_ && origin_ ? *origin_ : Pt{cx_, cy_};
    const Pt raw{base.x + dx, base.y + dy};
    Pt t;
    if ((dx != 0 && dy != 0) || order_.size() != 1 || !active_ || !h_.scene_offset()) {
      t = offset_point(raw);
    } else {  // one direction held: along the move half the offset, across it a third
      const Pt o = offset_point(Pt{0, 0});
      const Pt a = origin_.value_or(Pt{cx_, cy_});
      if (dx != 0)
        t = {raw.x + std::trunc(o.x * 0.5), a.y + std::trunc(o.y / 3)};
      else
        t = {a.x + std::trunc(o.x / 3), raw.y + std::trunc(o.y * 0.5)};
    }
    target_ = {std::trunc(std::min(h_.width - kMarginPx, std::max(t.x, kMarginPx))),
               std::trunc(std::min(h_.height - kMarginPx, std::max(t.y, kMarginPx)))};
    if (s_.human) plan_path();
  }

  // Five steps accelerating to full speed, full steps, the rest; each point bent off the straight line by one of
  // four curves and shaken by up to two pixels; the last point exactly the target.
  void plan_path() {
    clear_path();
    const double gx = target_.x - current_.x, gy = target_.y - current_.y;
    const double len = std::hypot(gx, gy);
    if (len < 1e-6) {
      path_ = {target_};
      path_active_ = true;
      return;
    }
    const double smin = s_.min_step > 0 ? s_.min_step : 10;
    const double smax = s_.max_step > 0 ? s_.max_step : 40;
    const double first = from_rest_ ? smin : (smin + smax) * 0.5;
    const double d = (smax - first) * 0.25;
    std::vector<double> steps{first, first + d, first + 2 * d, first + 3 * d, first + 4 * d};
    double sum = 0;
    for (const double s : steps) sum += s;
    if (sum > len) {
      for (double& s : steps) s *= len / sum;
    } else if (len - sum > 0) {
      // Departure 8: at most 4096 points, the full-speed steps lengthened to keep within them.
      const double room = static_cast<double>(kMaxPathPoints - steps.size() - 1);
      double full = smax, k = std::trunc((len - sum) / smax);
      if (!(k <= room)) k = room, full = (len - sum) / room;
      for (double i = 0; i < k; ++i) steps.push_back(full);
      if (len - sum - k * full > 0) steps.push_back(len - sum - k * full);
    }
    const double curve = std::floor(random() * 4);
    const double amp = random() * 20 + 10;
    double walked = 0;
    for (const double s : steps) {
      walked += s;
      const double f = std::min(walked / len, 1.0);
      double z = 0;
      if (curve == 0) z = amp * std::sin(M_PI * f);
      if (curve == 1) z = -amp * std::sin(M_PI * f);
      if (curve == 2) z = f < 0.5 ? amp * std::sin(2 * M_PI * f) : -amp * std::sin(2 * M_PI * (f - 0.5));
      if (curve == 3) z = f < 0.5 ? -amp * std::sin(2 * M_PI * f) : amp * std::sin(2 * M_PI * (f - 0.5));
      const double rx = random(), ry = random();
      path_.push_back({std::trunc(current_.x + f * gx - z * gy / len) + std::floor(5 * rx) - 2,
                       std::trunc(current_.y + f * gy + z * gx / len) + std::floor(5 * ry) - 2});
    }
    if (path_.back() != target_) path_.back() = target_;
    from_rest_ = false;
    path_index_ = 0;
    path_active_ = true;
  }

  // A wander to a point beside the target, across the way from the touch-down, over one jitter period of ticks.
  // With nothing to wander around no path is left to follow (departure 8).
  void jitter_path() {
    if (!origin_ || target_ == *origin_) {
      path_.clear();
      return;
    }
    const double r1 = random(), r2 = random();
    const double a = short_side() * s_.jitter_amplitude / 100 * (2 * r1 - 1);
    const double vx = target_.x - origin_->x, vy = target_.y - origin_->y, v = std::hypot(vx, vy);
    const Pt j{std::trunc(target_.x - vy / v * a), std::trunc(target_.y + vx / v * a)};
    const double jx = std::floor(7 * r2);
    const double jy = std::floor(7 * random());
    const Pt end{j.x + jx - 3, j.y + jy - 3};
    const double ticks = std::trunc(s_.jitter_period / (1000 / s_.frequency));
    path_.clear();
    for (double i = 1; i <= ticks; ++i) {
      const double f = i / ticks;
      path_.push_back(
          {std::trunc(current_.x + (end.x - current_.x) * f), std::trunc(current_.y + (end.y - current_.y) * f)});
    }
    path_index_ = 0;
    path_active_ = true;
  }

  // A step towards the target of the way's length kept within the step sizes, bent by a wobble; one pixel per
  // axis in the first 20 ms after the touch-down; at the target at once when the smallest step reaches it.
  Pt plain_step() const {
    const double r = random();
    const double gx = target_.x - current_.x, gy = target_.y - current_.y, dist = std::hypot(gx, gy);
    // Departure 8: a negative step size counts as 0.
    const double smin = std::max(s_.min_step, 0.0), step = std::min(std::max(dist, smin), std::max(s_.max_step, 0.0));
    const double wobble = std::min(r * 0.5 * step, 10.0);
    const double theta = random() * 2 * M_PI;
    double vx = std::trunc(std::cos(theta) * wobble + gx), vy = std::trunc(std::sin(theta) * wobble + gy);
    if (vx != 0 || vy != 0) {
      const double v = std::hypot(vx, vy);
      vx = std::trunc(vx * step / v);
      vy = std::trunc(vy * step / v);
    }
    if (h_.now() - start_time_ < kGentleMs) {
      vx = static_cast<double>((vx > 0) - (vx < 0));
      vy = static_cast<double>((vy > 0) - (vy < 0));
    }
    if (smin >= dist) return target_;
    return {current_.x + vx, current_.y + vy};
  }

  void tick() {
    if (order_.empty()) return;  // the finger rests through the release delay
    std::optional<Pt> next;
    if (s_.human) {
      if (path_active_ && path_index_ < path_.size()) {
        next = path_[path_index_++];
      } else {
        path_active_ = false;
        if (s_.jitter) {
          jitter_path();
          if (!path_.empty()) {
            path_index_ = 1;
            next = path_[0];
          }
        }
      }
    }
    if (!next) next = plain_step();
    move_to(*next);
    current_ = *next;
  }

  DpadSpec s_;
  DpadHost h_;
  double cx_ = 0, cy_ = 0;
  double base_radius_ = 0, radius_step_ = 0, radius_ = 0;
  bool toggled_ = false;
  bool radius_held_ = false;
  std::vector<char> order_;  // held directions, oldest press first: u d l r
  bool active_ = false;
  std::optional<Timer> tick_, start_, release_;  // a release pending while `release_` is set
  char gap_press_ = 0;                           // the direction last pressed while the start waits out the gap
  double gap_down_at_ = 0;                       // when it went down,
  std::optional<double> gap_up_at_;              // and came up again before the start
  std::optional<Timer> replay_;                  // the end of its replay
  std::optional<Pt> origin_;
  Pt current_, target_;
  std::vector<Pt> path_;
  std::size_t path_index_ = 0;
  bool path_active_ = false;
  bool from_rest_ = true;
  double last_release_ = 0, start_time_ = 0;
  bool has_slot_ = false;
  std::optional<Phone> finger_;
};

}  // namespace tovix_lib::runtime_engine::testing::model
