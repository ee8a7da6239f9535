#pragma once
// What every mapper receives: the engine-wide shared objects (runtime services, finger table, random-offset
// settings, cursor position, hooks) and the device size, with the helpers all mappers use.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/config.hpp"
#include "engine/fingers.hpp"
#include "engine/rt.hpp"

namespace tovix_lib::runtime_engine {

struct RandomOffsetSettings {
  double random_offset = 0.5;  // percent of each screen dimension
  bool enabled = false;
};

// The last cursor position in percent of the device screen.
struct CursorPosition {
  double x = 50;
  double y = 50;
};

// What a FreeLook control hands to the Aiming mapper when it takes over the aiming finger.
struct FreeLookArea {
  Point center;  // pixels
  config::Position sensitivity;
  double boundary = 0;
  double recenter_delay = 0;
  double enter_delay = 0;
  double exit_delay = 0;
  config::RecenterMode recenter_mode = config::RecenterMode::standard;
  bool has_boundary = false;
};

// Callback slots through which mappers reach the engine and each other. An empty slot means the feature is absent
// in the loaded scene. A call copies the slot first, so a callback may replace its own slot safely.
struct MapperHooks {
  template <class Signature>
  using Slot = std::shared_ptr<std::function<Signature>>;

  Slot<void(const config::Shortcut&, bool down)> inject_shortcut;  // 1: engine
  Slot<void(const std::string& scene_name)> switch_scene;          // 2: engine
  Slot<void(bool on)> set_aiming_active;                           // 3: engine
  Slot<bool()> aiming_active;                                      // 4: Aiming mapper
  Slot<void(bool on)> aiming_switch;                               // 5: Aiming mapper
  Slot<void(const FreeLookArea&)> free_look_enter;                 // 6: Aiming mapper
  Slot<void(const FreeLookArea&)> free_look_exit;                  // 7: Aiming mapper

  // Empties the slots an Aiming mapper installs.
  void clear_aiming_slots();

  template <class Signature, class... Args>
  static bool call(const Slot<Signature>& slot, Args&&... args) {
    const auto held = slot;
    if (!held || !*held) return false;
    (*held)(std::forward<Args>(args)...);
    return true;
  }
};

template <class F>
std::shared_ptr<std::function<F>> make_slot(std::function<F> f) {
  return std::make_shared<std::function<F>>(std::move(f));
}

// Each mapper holds its own copy; copies share the objects.
struct MapperContext {
  std::shared_ptr<rt::EngineRuntime> runtime;
  std::shared_ptr<FingerTable> fingers;
  std::shared_ptr<RandomOffsetSettings> offset_settings;
  std::shared_ptr<CursorPosition> cursor;
  std::shared_ptr<MapperHooks> hooks;
  double width = 1080;
  double height = 1920;
  double short_side = 1080;

  // Moves a pixel point by a whole number of pixels within ± random_offset percent of each dimension; with the
  // offset off it draws nothing.
  Point random_offset(double x, double y) const;
  Point to_percent(double x, double y) const;
  // Percent of the screen to device pixels, truncated toward zero.
  Point to_pixels(const config::Position& percent) const;
  // True when the press is to be ignored: the primary button alone acts only while aiming mode is on.
  bool primary_gate(const config::Shortcut& shortcut) const;
};

}  // namespace tovix_lib::runtime_engine
