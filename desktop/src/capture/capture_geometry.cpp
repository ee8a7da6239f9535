/*
 * Stateless arithmetic for the capture. A clip goes through to_96_dpi when it is stored and
 * clip_on_screen when it is applied, both scaled by the same helper. The other functions test,
 * clamp or recentre points against a screen rectangle and decode the button and wheel fields of a
 * raw record.
 */
#include "capture/capture_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovix_lib::capture {

namespace rb = tovix::platform::raw_button;

// std::clamp requires low <= high; callers must keep to that.
std::uint32_t clamp_rate(std::uint32_t hz, std::uint32_t low, std::uint32_t high) { return std::clamp(hz, low, high); }

namespace {
// X reports 72 or 90 dpi where Windows never goes below 96; both ways of the scale use the same floor, so a clip
// stored at one moment comes back as asked at the same dpi.
double dpi_scale(std::uint32_t dpi) { return double(std::max<std::uint32_t>(dpi, 96)) / 96.0; }
}  // namespace

ClientRect to_96_dpi(ClientRect pixels, std::uint32_t dpi) {
  const double scale = 1.0 / dpi_scale(dpi);
  return {pixels.x * scale, pixels.y * scale, pixels.width * scale, pixels.height * scale};
}

std::int32_t round_side(double v) {
  // NaN would slip past both limit tests below, and casting it, like any out-of-range double, is
  // undefined.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

namespace {
std::int32_t offset(std::int32_t base, double v) {
  // Added in 64 bits, where two 32-bit values cannot overflow, then clamped.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(base) + round_side(v),
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

ScreenRect clip_on_screen(ScreenPoint origin, ClientRect u, std::uint32_t dpi) {
  const double s = dpi_scale(dpi);
  // The far edges are rounded as positions, not as rounded widths: at 96 dpi, x 10.5 and width
  // 10.5 give 11 and 21, not 22.
  return {offset(origin.x, u.x * s), offset(origin.y, u.y * s), offset(origin.x, (u.x + u.width) * s),
          offset(origin.y, (u.y + u.height) * s)};
}

bool has_area(const ScreenRect& r) { return r.right > r.left && r.bottom > r.top; }

bool contains(const ScreenRect& r, ScreenPoint p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

ScreenPoint nearest_inside(const ScreenRect& r, ScreenPoint p) {
  // right - 1 is the last column inside, as contains() excludes the right side. The max keeps the
  // bounds in order for an empty rectangle, which gives its left side.
  return {std::clamp(p.x, r.left, std::max(r.left, r.right - 1)),
          std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1))};
}

std::optional<ScreenPoint> recentre_target(const ScreenRect& clip, ScreenPoint at) {
  const std::int64_t w = std::int64_t(clip.right) - clip.left, h = std::int64_t(clip.bottom) - clip.top;
  std::int64_t mx = w / 20, my = h / 20;
  // A side of 180 keeps its margin of 9, while 100 / 20 = 5 becomes 8. On a side shorter than 16
  // the two margins overlap, so every position counts as near an edge.
  if (mx < 9) mx = 8;
  if (my < 9) my = 8;
  const bool near_edge = at.x < clip.left + mx || at.x > clip.right - mx || at.y < clip.top + my ||
                         at.y > clip.bottom - my;
  if (!near_edge) return std::nullopt;
  return ScreenPoint{static_cast<std::int32_t>(clip.left + w / 2), static_cast<std::int32_t>(clip.top + h / 2)};
}

std::vector<ButtonEvent> button_events(std::uint16_t flags) {
  struct Row {
    std::uint16_t down, up;
    std::uint8_t button;
  };
  static constexpr Row kTable[] = {{rb::kLeftDown, rb::kLeftUp, 0},
                                   {rb::kRightDown, rb::kRightUp, 2},
                                   {rb::kMiddleDown, rb::kMiddleUp, 1},
                                   {rb::kButton4Down, rb::kButton4Up, 3},
                                   {rb::kButton5Down, rb::kButton5Up, 4}};
  std::vector<ButtonEvent> events;
  // One record can carry several transitions; within a row the press comes before the release.
  for (const auto& row : kTable) {
    if (flags & row.down) events.push_back({true, row.button});
    if (flags & row.up) events.push_back({false, row.button});
  }
  return events;
}

double wheel_delta_y(const RawMouse& record) {
  if (!(record.button_flags & rb::kWheel)) return 0;
  // The cast restores the sign: 0xFF88 is -120 and gives 100.
  return double(static_cast<std::int16_t>(record.button_data)) / -120.0 * 100.0;
}

}  // namespace tovix_lib::capture
