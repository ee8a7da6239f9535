#pragma once
// The mapping configuration as the mapping editor writes it: the engine payload with its scenes, and the records
// of the six mapping kinds with their shortcuts, positions and macro command lists. The payload is checked when
// it is loaded; mapping objects stay raw until their scene is built and are read leniently then: a mapping that
// cannot be read is left out of its scene, a Macro falls back to defaults piece by piece.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovix/base/json_error.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib::runtime_engine::config {

// ---- payload --------------------------------------------------------------------------------------------

struct EngineGlobalSettings {
  std::optional<bool> enable_random_offset;
  std::optional<double> random_offset;
};

struct Scene {
  std::string id;
  std::string name;
  std::vector<tovix::json::Value> mappings;  // raw, read when the scene is built
  std::optional<bool> enable_random_offset;
  std::optional<double> random_offset;
};

struct EngineConfig {
  std::vector<Scene> scenes;
};

struct EngineLoadPayload {
  EngineConfig config;
  std::optional<std::string> active_scene_id;
  std::optional<double> device_width;
  std::optional<double> device_height;
  std::optional<EngineGlobalSettings> global_settings;
};

// The payload's outer shape; the mapping objects are kept as they are. Errors name the record that was
// expected ("struct EngineLoadPayload", "struct Scene", ...).
tovix::json::ReadResult<EngineLoadPayload> read_load_payload(tovix::json::Value&& value);

// ---- shared sub-records ----------------------------------------------------------------------------------

enum class TriggerType : std::uint8_t { sync, short_press, long_press };

struct Shortcut {
  std::string key_name;
  std::string modifier;
  bool is_simultaneous = false;
  TriggerType trigger_type = TriggerType::sync;
  bool operator==(const Shortcut&) const = default;
};

// Mappers match shortcuts by their key part; the trigger type has done its work before a key reaches them.
inline bool same_key_part(const Shortcut& a, const Shortcut& b) {
  return a.key_name == b.key_name && a.modifier == b.modifier && a.is_simultaneous == b.is_simultaneous;
}

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

tovix::json::ReadResult<Shortcut> read_shortcut(const tovix::json::Value& value);
tovix::json::ReadResult<std::vector<Shortcut>> read_shortcuts(const tovix::json::Value& value);
tovix::json::ReadResult<Position> read_position(const tovix::json::Value& value);

// ---- mapping records -------------------------------------------------------------------------------------

enum class TapMode : std::uint8_t { sync, interval, single_on_down, single, long_press };
enum class RecenterMode : std::uint8_t { standard, nonstop, stop };  // "Default", "Nonstop", "Stop"
enum class SwipeDirection : std::uint8_t { fixed_to_fixed, fixed_to_mouse, mouse_to_fixed, mouse_offset };
enum class SwipeMode : std::uint8_t { instant, swipe_then_hold, hold_then_swipe };
enum class LoopType : std::uint8_t { hold, release };
enum class MacroAction : std::uint8_t { down, up, down_and_up };
enum class AimingSwitch : std::uint8_t { on, off };

// The keys every mapping of a scene opens with.
struct MappingKeys {
  std::string id;
  std::vector<Shortcut> shortcuts;
  Position position;
};

struct TapMapping : MappingKeys {
  Shortcut shortcut;
  TapMode mode = TapMode::sync;
  double interval = 0;
  double duration = 0;
  bool sync_release_while_long_press = false;
};

struct DpadMapping : MappingKeys {
  double angle = 0;
  double radius = 0;
  double min_step_size = 0;
  double max_step_size = 0;
  double frequency = 0;
  Shortcut up;
  Shortcut down;
  Shortcut left;
  Shortcut right;
  double release_delay = 0;
  bool enable_radius_change = false;
  std::optional<Shortcut> change_radius_shortcut;
  double radius_offset_value = 0;
  bool hold_to_change_radius = false;
  bool enable_human_like_movement = false;
  double random_offset = 0;
  bool enable_jitter = false;
  double jitter_amplitude = 0;
  double jitter_period_ms = 0;
};

// What the aiming and free-look mappings share: one shortcut turns a view with the mouse about the position.
struct LookMapping : MappingKeys {
  Shortcut shortcut;
  double radius = 0;
  bool has_boundary = false;
  Position sensitivity;
  RecenterMode recenter_mode = RecenterMode::standard;
  double recenter_delay = 0;
};

struct AimingMapping : LookMapping {
  bool auto_release = false;
  double auto_release_delay = 0;
};

struct FreeLookMapping : LookMapping {
  double enter_delay = 0;
  double exit_delay = 0;
};

struct SimpleSwipeMapping : MappingKeys {
  Shortcut shortcut;
  SwipeDirection direction = SwipeDirection::fixed_to_fixed;
  SwipeMode mode = SwipeMode::instant;
  Position start;
  Position end;
  Position offset;
  double duration = 0;
};

// ---- macro commands --------------------------------------------------------------------------------------

struct TapCommand {
  Position position;
  double duration = 0;
};
struct ShortcutCommand {
  Shortcut shortcut;
  MacroAction action = MacroAction::down_and_up;
};
struct AimingModeCommand {
  AimingSwitch aiming_type = AimingSwitch::on;
};
struct DelayCommand {
  double delay = 0;
};
struct SwitchSceneCommand {
  std::string scene_name;
};
struct ResetCommand {};

using MacroCommand =
    std::variant<TapCommand, ShortcutCommand, AimingModeCommand, DelayCommand, SwitchSceneCommand, ResetCommand>;
// A slot per element of the editor's list; an element the engine cannot read is an empty slot, keeping the
// positions of the others.
using MacroCommandList = std::vector<std::optional<MacroCommand>>;

struct MacroState {
  MacroCommandList key_down_commands;
  MacroCommandList loop_commands;
  MacroCommandList key_up_commands;
  double loop_interval = 0;
  LoopType loop_type = LoopType::hold;
};

struct MacroMapping {
  std::vector<Shortcut> shortcuts;
  Shortcut shortcut;
  Shortcut reset_shortcut;
  std::vector<MacroState> states;  // never empty
};

// Never fails: not an array gives an empty list.
MacroCommandList read_macro_commands(const tovix::json::Value& value);

tovix::json::ReadResult<TapMapping> read_tap_mapping(const tovix::json::Value& value);
tovix::json::ReadResult<DpadMapping> read_dpad_mapping(const tovix::json::Value& value);
tovix::json::ReadResult<AimingMapping> read_aiming_mapping(const tovix::json::Value& value);
tovix::json::ReadResult<FreeLookMapping> read_free_look_mapping(const tovix::json::Value& value);
tovix::json::ReadResult<SimpleSwipeMapping> read_simple_swipe_mapping(const tovix::json::Value& value);
MacroMapping read_macro_mapping(const tovix::json::Value& value);

// One mapping object of a scene, by its `mappingType`; the Dpad record is large, so it is held by pointer.
using MappingSpec = std::variant<TapMapping, std::unique_ptr<DpadMapping>, AimingMapping, FreeLookMapping,
                                 SimpleSwipeMapping, MacroMapping>;

// Nothing for an object that cannot be read; never logs.
std::optional<MappingSpec> parse_mapping(const tovix::json::Value& value);

// The shortcuts a mapping is registered under (the record's `shortcuts` list).
const std::vector<Shortcut>& shortcuts_of(const MappingSpec& spec);

}  // namespace tovix_lib::runtime_engine::config
