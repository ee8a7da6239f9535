// How the joystick finger travels: the target from the held directions, one step per tick, and with human-like
// movement curved, accelerating paths with pixel noise followed by a slow jitter around the target. Every random
// number is one draw of the engine's source, in a fixed order, so a scripted source replays a path exactly.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/mappers/dpad.hpp"

namespace tovix_lib::runtime_engine::mappers {

namespace {

double length(double x, double y) { return std::hypot(x, y); }

double sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A step size below zero (or NaN) would walk the finger away from its target.
double non_negative(double v) { return v > 0 ? v : 0; }

bool opposite(DpadDirection a, DpadDirection b) {
  const auto pair = [](DpadDirection d) { return static_cast<int>(d) / 2; };  // up/down 0, left/right 1
  return a != b && pair(a) == pair(b);
}

}  // namespace

PixelPoint DpadMapper::offset_point(std::optional<PixelPoint> p) {
  const PixelPoint q = p.value_or(center_);
  const auto& settings = *context_.offset_settings;
  if (!settings.enabled) return q;
  double amount = record_->enable_human_like_movement && record_->random_offset > 0 ? record_->random_offset
                                                                                    : settings.random_offset;
  const double r1 = context_.runtime->random();
  if (q.x == center_.x || q.y == center_.y) amount *= 0.5;  // points on an axis through the centre
  const double r2 = context_.runtime->random();
  return {q.x + std::trunc((2 * r1 - 1) * amount * context_.width / 100),
          q.y + std::trunc((2 * r2 - 1) * amount * context_.height / 100)};
}

void DpadMapper::retarget() {
  if (active_ && !origin_) origin_ = offset_point(center_);

  // Newest press first; an older press of the opposite key is passed over.
  double hx = 0;
  double vy = 0;
  std::optional<DpadDirection> last;
  for (auto it = press_order_.rbegin(); it != press_order_.rend(); ++it) {
    if (last && opposite(*it, *last)) continue;
    switch (*it) {
      case DpadDirection::up:
        vy = 1;
        break;
      case DpadDirection::down:
        vy = -1;
        break;
      case DpadDirection::left:
        hx = -1;
        break;
      case DpadDirection::right:
        hx = 1;
        break;
    }
    last = *it;
  }

  double dx = 0;
  double dy = 0;
  if (std::abs(hx) + std::abs(vy) == 2) {
    const double radians = record_->angle * std::numbers::pi / 180;
    dx = hx * std::trunc(std::cos(radians) * radius_now_);
    dy = -vy * std::trunc(std::sin(radians) * radius_now_);
  } else {
    dx = hx * radius_now_;
    dy = -vy * radius_now_;  // screen y grows downwards
  }
  const PixelPoint base = active_ && origin_ ? *origin_ : center_;
  const PixelPoint raw{base.x + dx, base.y + dy};

  PixelPoint t;
  if ((dx != 0 && dy != 0) || press_order_.size() != 1 || !active_ || !context_.offset_settings->enabled) {
    t = offset_point(raw);
  } else {
    // One direction held: the offset along the movement is halved, the one across it kept small, so a straight
    // run stays straight.
    const PixelPoint o = offset_point(PixelPoint{0, 0});
    const PixelPoint a = origin_.value_or(center_);
    if (dx != 0)
      t = {raw.x + std::trunc(o.x * 0.5), a.y + std::trunc(o.y / 3)};
    else
      t = {a.x + std::trunc(o.x / 3), raw.y + std::trunc(o.y * 0.5)};
  }
  const double m = kDpadEdgeMarginPx;
  target_ = {std::trunc(std::min(context_.width - m, std::max(t.x, m))),
             std::trunc(std::min(context_.height - m, std::max(t.y, m)))};

  if (record_->enable_human_like_movement) plan_path();
}

void DpadMapper::plan_path() {
  clear_path();
  const double gx = target_.x - current_.x;
  const double gy = target_.y - current_.y;
  const double h = length(gx, gy);
  if (h < 1e-6) {
    path_ = {target_};
    path_active_ = true;
    return;
  }

  const double smin = record_->min_step_size > 0 ? record_->min_step_size : 10;
  const double smax = record_->max_step_size > 0 ? record_->max_step_size : 40;
  // Accelerate from rest (or from half speed when already moving) to full speed over five steps.
  const double first = from_rest_ ? smin : (smin + smax) * 0.5;
  const double d = (smax - first) * 0.25;
  std::vector<double> steps{first, first + d, first + 2 * d, first + 3 * d, first + 4 * d};
  double ramp = 0;
  for (const double s : steps) ramp += s;
  if (ramp > h) {
    for (double& s : steps) s *= h / ramp;
  } else if (h - ramp > 0) {
    // Beyond the cap of points the full-speed steps lengthen instead, so the path still ends at the target.
    const double room = static_cast<double>(kDpadMaxPathPoints - steps.size() - 1);
    double full = smax;
    double k = std::trunc((h - ramp) / smax);
    if (!(k <= room)) {
      k = room;
      full = (h - ramp) / room;
    }
    for (double i = 0; i < k; ++i) steps.push_back(full);
    const double rest = h - ramp - k * full;
    if (rest > 0) steps.push_back(rest);
  }

  const double curve = std::floor(context_.runtime->random() * 4);
  const double amp = context_.runtime->random() * 20 + 10;
  constexpr double pi = std::numbers::pi;
  double walked = 0;
  path_.reserve(steps.size());
  for (const double s : steps) {
    walked += s;
    const double f = std::min(walked / h, 1.0);
    double z = 0;
    if (curve == 0)
      z = amp * std::sin(pi * f);
    else if (curve == 1)
      z = -amp * std::sin(pi * f);
    else if (curve == 2)
      z = f < 0.5 ? amp * std::sin(2 * pi * f) : -amp * std::sin(2 * pi * (f - 0.5));
    else if (curve == 3)
      z = f < 0.5 ? -amp * std::sin(2 * pi * f) : amp * std::sin(2 * pi * (f - 0.5));
    const double rx = context_.runtime->random();
    const double ry = context_.runtime->random();
    // The bend runs perpendicular to the straight line; each coordinate gets −2..+2 pixels of noise.
    path_.push_back({std::trunc(current_.x + f * gx - z * gy / h) + std::floor(5 * rx) - 2,
                     std::trunc(current_.y + f * gy + z * gx / h) + std::floor(5 * ry) - 2});
  }
  if (path_.back() != target_) path_.back() = target_;
  from_rest_ = false;
  path_index_ = 0;
  path_active_ = true;
}

void DpadMapper::jitter_path() {
  if (!origin_ || target_ == *origin_) {
    // Nothing to wander around: a path left from before would send the finger back along it.
    path_.clear();
    return;
  }
  const double r1 = context_.runtime->random();
  const double r2 = context_.runtime->random();
  const double a = context_.short_side * record_->jitter_amplitude / 100 * (2 * r1 - 1);
  const double vx = target_.x - origin_->x;
  const double vy = target_.y - origin_->y;
  const double v = length(vx, vy);
  // The target moved sideways, across the direction of travel.
  const PixelPoint j{std::trunc(target_.x - vy / v * a), std::trunc(target_.y + vx / v * a)};
  const double jx = std::floor(7 * r2);
  const double jy = std::floor(7 * context_.runtime->random());
  const PixelPoint end{j.x + jx - 3, j.y + jy - 3};

  const double ticks = std::min(std::trunc(record_->jitter_period_ms / (1000 / record_->frequency)),
                                static_cast<double>(kDpadMaxPathPoints));
  path_.clear();
  for (double i = 1; i <= ticks; ++i) {
    const double f = i / ticks;
    path_.push_back(
        {std::trunc(current_.x + (end.x - current_.x) * f), std::trunc(current_.y + (end.y - current_.y) * f)});
  }
  path_index_ = 0;
  path_active_ = true;
}

PixelPoint DpadMapper::plain_step() {
  const double r = context_.runtime->random();
  const double gx = target_.x - current_.x;
  const double gy = target_.y - current_.y;
  const double dist = length(gx, gy);
  const double min_step = non_negative(record_->min_step_size);
  const double step = std::min(std::max(dist, min_step), non_negative(record_->max_step_size));
  const double wobble = std::min(r * 0.5 * step, 10.0);
  const double theta = context_.runtime->random() * 2 * std::numbers::pi;
  double vx = std::trunc(std::cos(theta) * wobble + gx);
  double vy = std::trunc(std::sin(theta) * wobble + gy);
  if (vx != 0 || vy != 0) {
    const double v = length(vx, vy);
    vx = std::trunc(vx * step / v);
    vy = std::trunc(vy * step / v);
  }
  if (context_.runtime->now() - start_time_ < kDpadGentleStartMs) {
    vx = sign(vx);
    vy = sign(vy);
  }
  if (min_step >= dist) return target_;
  return {current_.x + vx, current_.y + vy};
}

void DpadMapper::tick() {
  if (press_order_.empty()) return;  // the finger rests during the release delay

  PixelPoint next;
  bool planned = false;
  if (record_->enable_human_like_movement) {
    if (path_active_ && path_index_ < path_.size()) {
      next = path_[path_index_++];
      planned = true;
    } else {
      path_active_ = false;
      if (record_->enable_jitter) {
        jitter_active_ = true;
        jitter_path();  // a fresh wander follows each used-up path
        if (!path_.empty()) {
          path_index_ = 1;
          next = path_[0];
          planned = true;
        }
      }
    }
  }
  if (!planned) next = plain_step();

  const auto [px, py] = context_.to_percent(next.x, next.y);
  context_.fingers->finger_move(owner_, Point{px, py}, std::nullopt);
  current_ = next;
}

}  // namespace tovix_lib::runtime_engine::mappers
