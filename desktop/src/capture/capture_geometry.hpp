#pragma once
// The arithmetic of the capture, shared by the mapping capture and the probe: flush rates, the clip in 96-dpi
// units and back in pixels, the warp margins, and the raw mouse button and wheel fields.

#include <cstdint>
#include <optional>
#include <vector>

#include "tovix/platform/mouse_capture.hpp"

namespace tovix_lib::capture {

using tovix::platform::RawMouse;
using tovix::platform::ScreenPoint;
using tovix::platform::ScreenRect;

// A rectangle relative to a window's client area (pixels, or 96-dpi units once scaled).
struct ClientRect {
  double x = 0, y = 0, width = 0, height = 0;
};

std::uint32_t clamp_rate(std::uint32_t hz, std::uint32_t low, std::uint32_t high);

// Pixels of a window at `dpi` into 96-dpi units; a DPI below 96 (or unknown, 0) counts as 96.
ClientRect to_96_dpi(ClientRect pixels, std::uint32_t dpi);

// Rounded to the nearest integer, halves away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t round_side(double v);

// The 96-dpi rectangle back in screen pixels at `dpi` (no lower bound here), from the client origin.
ScreenRect clip_on_screen(ScreenPoint origin, ClientRect units, std::uint32_t dpi);

// Present when it has an area.
bool has_area(const ScreenRect& r);
bool contains(const ScreenRect& r, ScreenPoint p);
// The point of `r` closest to `p`.
ScreenPoint nearest_inside(const ScreenRect& r, ScreenPoint p);

// Where a cursor near an edge of `clip` is put back, or nullopt when it is far enough inside: the margins are a
// twentieth of each side, at least 8 pixels once below 9.
std::optional<ScreenPoint> recentre_target(const ScreenRect& clip, ScreenPoint cursor);

// The browser's button numbers of the raw record's transitions, in the order of the system's flag table.
struct ButtonEvent {
  bool down;
  std::uint8_t button;
};
std::vector<ButtonEvent> button_events(std::uint16_t button_flags);

// The page's deltaY of a vertical wheel record: the signed 16-bit delta over -120, times 100; 0 without a wheel.
double wheel_delta_y(const RawMouse& record);

}  // namespace tovix_lib::capture
