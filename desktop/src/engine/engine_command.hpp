#pragma once
// The one message type of the engine thread's channel. Every command of the engine family becomes one of these.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/config.hpp"
#include "engine/fingers.hpp"

namespace tovix_lib::runtime_engine {

enum class InputSource : std::uint8_t { keyboard = 0, mouse = 1 };
enum class TapPhase : std::uint8_t { down = 0, move = 1, up = 2 };
enum class ReleaseScope : std::uint8_t { keyboard = 0, mouse = 1 };

namespace command {

struct Load {
  config::EngineLoadPayload payload;
};
struct Key {
  std::string key_name;
  InputSource source = InputSource::keyboard;
  bool down = false;
};
struct Wheel {
  double delta_y = 0;
};
// Relative mouse motion in raw counts.
struct Motion {
  double dx = 0;
  double dy = 0;
};
// Percent of the device screen.
struct CursorPos {
  double x = 0;
  double y = 0;
};
struct CursorTap {
  TapPhase phase = TapPhase::down;
  double x = 0;
  double y = 0;
};
struct Release {
  ReleaseScope scope = ReleaseScope::keyboard;
};
// `done`, when set, is fulfilled once every input has been let go, for a caller that must wait for the lifts.
struct ReleaseAll {
  std::shared_ptr<std::promise<void>> done;
};
struct SetOrientation {
  ScreenOrientation orientation = ScreenOrientation::portrait;
};
struct SetTransform {
  std::optional<AffineTransform> matrix;
};
struct SetTrails {
  bool enabled = false;
};
// Touch-report units.
struct PenShown {
  bool shown = false;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};
struct Stop {};

}  // namespace command

using EngineCommand = std::variant<command::Load, command::Key, command::Wheel, command::Motion, command::CursorPos,
                                   command::CursorTap, command::Release, command::ReleaseAll, command::SetOrientation,
                                   command::SetTransform, command::SetTrails, command::PenShown, command::Stop>;

}  // namespace tovix_lib::runtime_engine
