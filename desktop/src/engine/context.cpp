/*
 * Implements the point conversions between percent and device pixels, the random pixel offset, and
 * the gate for the primary button that the mappers share through their context.
 */
#include "engine/context.hpp"

#include <cmath>

namespace tovix_lib::runtime_engine {

void MapperHooks::clear_aiming_slots() {
  aiming_active.reset();
  aiming_switch.reset();
  free_look_enter.reset();
  free_look_exit.reset();
}

Point MapperContext::random_offset(double x, double y) const {
  if (!offset_settings || !offset_settings->enabled) return {x, y};
  const double r1 = runtime->random();
  const double r2 = runtime->random();
  const double amount = offset_settings->random_offset;
  // With an amount of 2, a width of 1080 and r1 at 0.75, x moves by 0.5 * 2 * 10.8 = 10.8,
  // truncated to 10.
  return {x + std::trunc((2 * r1 - 1) * amount * width / 100), y + std::trunc((2 * r2 - 1) * amount * height / 100)};
}

Point MapperContext::to_percent(double x, double y) const {
  // The engine never stores a zero size; the guard keeps a stray one from producing infinities.
  const double w = width > 0 ? width : 1;
  const double h = height > 0 ? height : 1;
  return {x / w * 100, y / h * 100};
}

Point MapperContext::to_pixels(const config::Position& percent) const {
  return {std::trunc(percent.x * width / 100), std::trunc(percent.y * height / 100)};
}

bool MapperContext::primary_gate(const config::Shortcut& shortcut) const {
  if (shortcut.key_name != "BUTTON_PRIMARY" || !shortcut.modifier.empty()) return false;
  // Without an Aiming mapper the slot is empty, so the lone primary button is ignored.
  if (!hooks || !hooks->aiming_active || !*hooks->aiming_active) return true;
  return !(*hooks->aiming_active)();
}

}  // namespace tovix_lib::runtime_engine
