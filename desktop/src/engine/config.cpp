/*
 * Turns the JSON of a load payload, and of the single mappings inside it, into the engine's
 * configuration structs. Tables near the top tie JSON keys and texts to members and enumerators,
 * and json::from_value reads by them. Reading has two stages: read_load_payload keeps each scene's
 * mappings as raw JSON, and parse_mapping later turns one raw object into a MappingSpec by its
 * mappingType. A bad value costs a whole mapping of most kinds, while a macro is read piece by
 * piece and keeps the pieces that are sound.
 */
#include "engine/config.hpp"

#include <utility>

#include "tovix/base/json_read.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::runtime_engine::config {

namespace json = tovix::json;

// ---- enumerations, by their texts (byte for byte) ---------------------------------------------------------

constexpr auto json_enum(TriggerType) {
  using enum TriggerType;
  // `short` and `long` are C++ keywords and can't name enumerators, so the enumerator names differ
  // from the texts here. The text is what a payload must match, case included.
  return json::enumeration<TriggerType>("TriggerType", {{sync, "Sync"}, {short_press, "Short"}, {long_press, "Long"}});
}
constexpr auto json_enum(TapMode) {
  using enum TapMode;
  return json::enumeration<TapMode>("TapMode", {{sync, "Sync"},
                                                {interval, "Interval"},
                                                {single_on_down, "SingleOnDown"},
                                                {single, "Single"},
                                                {long_press, "Long"}});
}
constexpr auto json_enum(RecenterMode) {
  using enum RecenterMode;
  // The text "Default" belongs to `standard`, since `default` is a keyword too.
  return json::enumeration<RecenterMode>("RecenterMode", {{standard, "Default"}, {nonstop, "Nonstop"}, {stop, "Stop"}});
}
constexpr auto json_enum(SwipeDirection) {
  using enum SwipeDirection;
  return json::enumeration<SwipeDirection>("SwipeDirection", {{fixed_to_fixed, "FixedToFixed"},
                                                              {fixed_to_mouse, "FixedToMouse"},
                                                              {mouse_to_fixed, "MouseToFixed"},
                                                              {mouse_offset, "MouseOffset"}});
}
constexpr auto json_enum(SwipeMode) {
  using enum SwipeMode;
  return json::enumeration<SwipeMode>(
      "SwipeMode", {{instant, "Instant"}, {swipe_then_hold, "SwipeThenHold"}, {hold_then_swipe, "HoldThenSwipe"}});
}
constexpr auto json_enum(LoopType) {
  using enum LoopType;
  return json::enumeration<LoopType>("LoopType", {{hold, "Hold"}, {release, "Release"}});
}
constexpr auto json_enum(MacroAction) {
  using enum MacroAction;
  return json::enumeration<MacroAction>("MacroAction", {{down, "Down"}, {up, "Up"}, {down_and_up, "DownAndUp"}});
}
constexpr auto json_enum(AimingSwitch) {
  using enum AimingSwitch;
  return json::enumeration<AimingSwitch>("AimingSwitch", {{on, "On"}, {off, "Off"}});
}

namespace {

// The three shortcut keys of a Macro, read together so that one bad key resets all three.
struct MacroShortcuts {
  std::vector<Shortcut> shortcuts;
  Shortcut shortcut;
  Shortcut reset_shortcut;
};

// Read apart from a state's command lists, so a bad loop key costs the state its loop settings but
// not its commands.
struct MacroLoop {
  LoopType loop_type = LoopType::hold;
  double loop_interval = 0;
};

// Every key a macro command may carry, whatever its kind; `commandType` then picks what is kept.
struct FlatCommand {
  std::string command_type;
  Position position;
  double duration = 0;
  Shortcut shortcut;
  // With no action key, a ShortcutCommand both presses and releases. The FlatCommand record names
  // the same default, and the two must stay equal.
  MacroAction action = MacroAction::down_and_up;
  AimingSwitch aiming_type = AimingSwitch::on;
  double delay = 0;
  std::string scene_name;
};

// The scene's raw mapping objects are moved out of the payload's tree, not copied.
json::Status keep_mappings(const json::Value& v, const json::ReadContext& c, std::vector<json::Value>& out) {
  // Only the outer array is checked. A malformed element does not fail the load; it shows up
  // later, when parse_mapping returns nullopt for it.
  if (!v.is_array()) return std::unexpected(c.invalid_type(v, "a sequence"));
  // The const_cast is allowed only when the caller gave up its tree, as read_load_payload does.
  // Without this test, a read from a const value would empty the caller's data.
  if (c.may_move())
    out = std::move(const_cast<json::Value&>(v).mutable_items());
  else
    out.assign(v.items().begin(), v.items().end());
  return {};
}

}  // namespace

}  // namespace tovix_lib::runtime_engine::config

namespace tovix::json {

namespace cfg = tovix_lib::runtime_engine::config;
using cfg::AimingMapping, cfg::MacroAction, cfg::DpadMapping, cfg::EngineConfig, cfg::EngineGlobalSettings,
    cfg::EngineLoadPayload, cfg::FlatCommand, cfg::FreeLookMapping, cfg::MacroLoop, cfg::MacroShortcuts, cfg::Scene,
    cfg::Shortcut, cfg::SimpleSwipeMapping, cfg::TapMapping;

// Every mapping key is optional with a default; null is a value of the wrong type. The default is the
// value-initialised member (0, false, empty, the first enumerator) unless a field names another.
#define TOVIX_FIELD(T, key, member) field(key, member_of<T>(&T::member)).or_default()

// A member pointer of T, also for a member T has from its base (which would otherwise name the base as owner).
template <class T, class M, class Base>
constexpr M T::*member_of(M Base::*member) {
  // Relies on the implicit conversion from a base's member pointer to a derived class's, so a T
  // that does not derive from Base fails to compile.
  return member;
}

// A mapping of kind T: the keys every mapping opens with, then `rest`, the kind's own.
template <class T, class... Rest>
auto mapping_record(std::string_view name, Rest... rest) {
  // The list `shortcuts` read here and the single `shortcut` that several kinds add are separate
  // keys with separate members; a payload may carry both.
  return record(name, TOVIX_FIELD(T, "id", id), TOVIX_FIELD(T, "shortcuts", shortcuts),
                TOVIX_FIELD(T, "position", position), rest...);
}
// The aiming and free-look mappings: the keys of LookMapping, then `rest`.
template <class T, class... Rest>
auto look_record(std::string_view name, Rest... rest) {
  return mapping_record<T>(name, TOVIX_FIELD(T, "shortcut", shortcut), TOVIX_FIELD(T, "radius", radius),
                           TOVIX_FIELD(T, "hasBoundary", has_boundary), TOVIX_FIELD(T, "sensitivity", sensitivity),
                           TOVIX_FIELD(T, "recenterMode", recenter_mode),
                           TOVIX_FIELD(T, "recenterDelay", recenter_delay), rest...);
}

// The RecordOf specialisations must come before the read functions below, since from_value needs
// them when it is instantiated there. A new struct needs its record in this block, and a new
// member is not read until it has a field line.
template <>
struct RecordOf<EngineGlobalSettings> {
  static auto get() {
    using T = EngineGlobalSettings;
    return record("EngineGlobalSettings", field("enableRandomOffset", &T::enable_random_offset),
                  field("randomOffset", &T::random_offset));
  }
};
template <>
struct RecordOf<Scene> {
  static auto get() {
    using T = Scene;
    // Keys without or_default get no default from the record. They may still be missing: a scene
    // with nothing but mappings loads.
    return record("Scene", TOVIX_FIELD(T, "id", id), TOVIX_FIELD(T, "name", name),
                  field("mappings", &T::mappings).or_default().read_with(&cfg::keep_mappings),
                  field("enableRandomOffset", &T::enable_random_offset), field("randomOffset", &T::random_offset));
  }
};
template <>
struct RecordOf<EngineConfig> {
  static auto get() { return record("EngineConfig", TOVIX_FIELD(EngineConfig, "scenes", scenes)); }
};
template <>
struct RecordOf<EngineLoadPayload> {
  static auto get() {
    using T = EngineLoadPayload;
    // An empty object is a valid payload, but {"config":null} fails with "invalid type: null,
    // expected struct EngineConfig". The record's name is the one that appears in such an error.
    return record("EngineLoadPayload", TOVIX_FIELD(T, "config", config), field("activeSceneId", &T::active_scene_id),
                  field("deviceWidth", &T::device_width), field("deviceHeight", &T::device_height),
                  field("globalSettings", &T::global_settings));
  }
};
template <>
struct RecordOf<Shortcut> {
  static auto get() {
    using T = Shortcut;
    return record("Shortcut", TOVIX_FIELD(T, "keyName", key_name), TOVIX_FIELD(T, "modifier", modifier),
                  TOVIX_FIELD(T, "isSimultaneous", is_simultaneous), TOVIX_FIELD(T, "triggerType", trigger_type));
  }
};
template <>
struct RecordOf<cfg::Position> {
  static auto get() {
    // Each coordinate defaults alone, so {"x":50} reads as (50, 0).
    return record("Position", TOVIX_FIELD(cfg::Position, "x", x), TOVIX_FIELD(cfg::Position, "y", y));
  }
};
template <>
struct RecordOf<TapMapping> {
  static auto get() {
    using T = TapMapping;
    // The record names no ranges. An absent interval or duration arrives as 0, and the code that
    // runs the tap has to cope with that.
    return mapping_record<T>("TapMapping", TOVIX_FIELD(T, "shortcut", shortcut), TOVIX_FIELD(T, "mode", mode),
                             TOVIX_FIELD(T, "interval", interval), TOVIX_FIELD(T, "duration", duration),
                             TOVIX_FIELD(T, "syncReleaseWhileLongPress", sync_release_while_long_press));
  }
};
template <>
struct RecordOf<DpadMapping> {
  static auto get() {
    using T = DpadMapping;
    // changeRadiusShortcut is the one key here without or_default, so the record fills in no
    // default shortcut when it is absent.
    return mapping_record<T>(
        "DpadMapping", TOVIX_FIELD(T, "angle", angle), TOVIX_FIELD(T, "radius", radius),
        TOVIX_FIELD(T, "minStepSize", min_step_size), TOVIX_FIELD(T, "maxStepSize", max_step_size),
        TOVIX_FIELD(T, "frequency", frequency), TOVIX_FIELD(T, "up", up), TOVIX_FIELD(T, "down", down),
        TOVIX_FIELD(T, "left", left), TOVIX_FIELD(T, "right", right), TOVIX_FIELD(T, "releaseDelay", release_delay),
        TOVIX_FIELD(T, "enableRadiusChange", enable_radius_change),
        field("changeRadiusShortcut", &T::change_radius_shortcut),
        TOVIX_FIELD(T, "radiusOffsetValue", radius_offset_value),
        TOVIX_FIELD(T, "holdToChangeRadius", hold_to_change_radius),
        TOVIX_FIELD(T, "enableHumanLikeMovement", enable_human_like_movement),
        TOVIX_FIELD(T, "randomOffset", random_offset), TOVIX_FIELD(T, "enableJitter", enable_jitter),
        TOVIX_FIELD(T, "jitterAmplitude", jitter_amplitude), TOVIX_FIELD(T, "jitterPeriodMs", jitter_period_ms));
  }
};
template <>
struct RecordOf<AimingMapping> {
  static auto get() {
    using T = AimingMapping;
    return look_record<T>("AimingMapping", TOVIX_FIELD(T, "autoRelease", auto_release),
                          TOVIX_FIELD(T, "autoReleaseDelay", auto_release_delay));
  }
};
template <>
struct RecordOf<FreeLookMapping> {
  static auto get() {
    using T = FreeLookMapping;
    return look_record<T>("FreeLookMapping", TOVIX_FIELD(T, "enterDelay", enter_delay),
                          TOVIX_FIELD(T, "exitDelay", exit_delay));
  }
};
template <>
struct RecordOf<SimpleSwipeMapping> {
  static auto get() {
    using T = SimpleSwipeMapping;
    // start, end and offset are all read whatever the direction is. A null offset therefore drops
    // even a FixedToFixed swipe.
    return mapping_record<T>("SimpleSwipeMapping", TOVIX_FIELD(T, "shortcut", shortcut),
                             TOVIX_FIELD(T, "direction", direction), TOVIX_FIELD(T, "mode", mode),
                             TOVIX_FIELD(T, "start", start), TOVIX_FIELD(T, "end", end),
                             TOVIX_FIELD(T, "offset", offset), TOVIX_FIELD(T, "duration", duration));
  }
};
template <>
struct RecordOf<MacroShortcuts> {
  static auto get() {
    using T = MacroShortcuts;
    // read_macro_mapping discards the error of this read, so the name "Raw" does not reach its
    // callers.
    return record("Raw", TOVIX_FIELD(T, "shortcuts", shortcuts), TOVIX_FIELD(T, "shortcut", shortcut),
                  TOVIX_FIELD(T, "resetShortcut", reset_shortcut));
  }
};
template <>
struct RecordOf<MacroLoop> {
  static auto get() {
    using T = MacroLoop;
    return record("RawState", TOVIX_FIELD(T, "loopType", loop_type), TOVIX_FIELD(T, "loopInterval", loop_interval));
  }
};
template <>
struct RecordOf<FlatCommand> {
  static auto get() {
    using T = FlatCommand;
    // commandType defaults to an empty text, which matches no kind, so a command without it is
    // read here and then turned down by read_macro_command.
    return record("MacroCommand", TOVIX_FIELD(T, "commandType", command_type), TOVIX_FIELD(T, "position", position),
                  TOVIX_FIELD(T, "duration", duration), TOVIX_FIELD(T, "shortcut", shortcut),
                  field("action", &T::action).or_default(MacroAction::down_and_up),
                  TOVIX_FIELD(T, "aimingType", aiming_type), TOVIX_FIELD(T, "delay", delay),
                  TOVIX_FIELD(T, "sceneName", scene_name));
  }
};

#undef TOVIX_FIELD

}  // namespace tovix::json

namespace tovix_lib::runtime_engine::config {

// The value is used up: the scenes' mapping arrays are moved out of it. A caller that loads the
// same payload twice must pass a copy each time.
json::ReadResult<EngineLoadPayload> read_load_payload(json::Value&& value) {
  return json::from_value<EngineLoadPayload>(std::move(value));
}

// This and the readers below take a const value and leave it intact, so the same raw mapping can
// be parsed more than once.
json::ReadResult<Shortcut> read_shortcut(const json::Value& value) { return json::from_value<Shortcut>(value); }
json::ReadResult<std::vector<Shortcut>> read_shortcuts(const json::Value& value) {
  return json::from_value<std::vector<Shortcut>>(value);
}
json::ReadResult<Position> read_position(const json::Value& value) { return json::from_value<Position>(value); }

json::ReadResult<TapMapping> read_tap_mapping(const json::Value& value) { return json::from_value<TapMapping>(value); }
json::ReadResult<DpadMapping> read_dpad_mapping(const json::Value& value) {
  return json::from_value<DpadMapping>(value);
}
json::ReadResult<AimingMapping> read_aiming_mapping(const json::Value& value) {
  return json::from_value<AimingMapping>(value);
}
json::ReadResult<FreeLookMapping> read_free_look_mapping(const json::Value& value) {
  return json::from_value<FreeLookMapping>(value);
}
json::ReadResult<SimpleSwipeMapping> read_simple_swipe_mapping(const json::Value& value) {
  return json::from_value<SimpleSwipeMapping>(value);
}

namespace {

// Gives nullopt for an element that can't be used, which read_macro_commands keeps as an empty
// place in its list.
std::optional<MacroCommand> read_macro_command(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  // All keys are type-checked before the kind is looked at, so a DelayCommand with "position":null
  // is dropped although it needs no position.
  auto flat = json::from_value<FlatCommand>(element);
  if (!flat) return std::nullopt;
  // A reference into flat. It stays valid through the moves below because they take other members,
  // and each of them ends in a return.
  const std::string& kind = flat->command_type;
  // Keys of other kinds are read and then forgotten: a TapCommand with duration 50 and delay 20
  // keeps the 50 and its position.
  if (kind == "TapCommand") return TapCommand{flat->position, flat->duration};
  if (kind == "ShortcutCommand") return ShortcutCommand{std::move(flat->shortcut), flat->action};
  if (kind == "AimingModeCommand") return AimingModeCommand{flat->aiming_type};
  if (kind == "DelayCommand") return DelayCommand{flat->delay};
  if (kind == "SwitchSceneCommand") return SwitchSceneCommand{std::move(flat->scene_name)};
  if (kind == "ResetCommand") return ResetCommand{};
  return std::nullopt;
}

// A missing key and a value that is not an array both end as an empty list.
MacroCommandList read_list_key(const json::Value& object, std::string_view key) {
  const json::Value* list = object.find(key);
  return list ? read_macro_commands(*list) : MacroCommandList{};
}

}  // namespace

// The result has one entry for each array element, in order. An array of a tap, the number 5 and a
// delay gives three entries, the middle one empty, so positions still match the payload.
MacroCommandList read_macro_commands(const json::Value& value) {
  MacroCommandList out;
  if (!value.is_array()) return out;
  out.reserve(value.items().size());
  for (const json::Value& element : value.items()) out.push_back(read_macro_command(element));
  return out;
}

// Has no failure result, unlike the other mapping readers: whatever can't be read stays at its
// default. The returned macro has at least one state, since both branches below add one.
MacroMapping read_macro_mapping(const json::Value& value) {
  MacroMapping macro;
  // On failure the macro keeps its default shortcuts but its states are still read. With
  // "resetShortcut":null, valid shortcuts beside it are lost as well.
  if (auto keys = json::from_value<MacroShortcuts>(value)) {
    macro.shortcuts = std::move(keys->shortcuts);
    macro.shortcut = std::move(keys->shortcut);
    macro.reset_shortcut = std::move(keys->reset_shortcut);
  }

  const json::Value* states = value.find("states");
  // An empty or non-array "states" counts as absent and sends the macro to the single-state
  // branch.
  if (states && states->is_array() && !states->items().empty()) {
    for (const json::Value& element : states->items()) {
      // Each element yields a state, even one that is not an object, so a state's index equals its
      // index in the payload.
      MacroState state;
      // Loop type and interval are taken together or not at all:
      // {"loopType":"Release","loopInterval":null} leaves both at the defaults of MacroState. The
      // object test is separate, so a successful read alone is not enough.
      if (auto loop = json::from_value<MacroLoop>(element); loop && element.is_object()) {
        state.loop_type = loop->loop_type;
        state.loop_interval = loop->loop_interval;
      }
      if (element.is_object()) {
        state.key_down_commands = read_list_key(element, "keyDownCommands");
        state.loop_commands = read_list_key(element, "loopCommands");
        state.key_up_commands = read_list_key(element, "keyUpCommands");
      }
      macro.states.push_back(std::move(state));
    }
  } else {
    // The older single-state layout.
    MacroState state;
    // This layout's lists sit on the mapping itself. Its loopCommands and loopInterval keys are
    // not looked at, so the loop list stays as MacroState has it and the interval is set to 100
    // below.
    state.key_down_commands = read_list_key(value, "keyDownCommands");
    state.key_up_commands = read_list_key(value, "keyUpCommands");
    state.loop_interval = 100;
    macro.states.push_back(std::move(state));
  }
  return macro;
}

// Gives nullopt for a non-object, a missing or non-text mappingType, an unknown kind or a failed
// read. The reason for a failed read is dropped, so callers can't tell these cases apart.
std::optional<MappingSpec> parse_mapping(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* type = value.find("mappingType");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string& kind = type->as_string();

  // Turns a reader's result into the variant or nullopt. It moves out of its argument, which is a
  // temporary in each call below.
  const auto wrap = [](auto&& read) -> std::optional<MappingSpec> {
    if (!read) return std::nullopt;
    return MappingSpec(std::move(*read));
  };
  if (kind == "Tap") return wrap(read_tap_mapping(value));
  if (kind == "Dpad") {
    auto dpad = read_dpad_mapping(value);
    if (!dpad) return std::nullopt;
    // Dpad is held through a pointer, unlike the other kinds. A variant is at least as large as
    // its largest alternative, so Dpad's many fields do not set the size of each MappingSpec.
    return MappingSpec(std::make_unique<DpadMapping>(std::move(*dpad)));
  }
  if (kind == "Aiming") return wrap(read_aiming_mapping(value));
  if (kind == "FreeLook") return wrap(read_free_look_mapping(value));
  if (kind == "SimpleSwipe") return wrap(read_simple_swipe_mapping(value));
  // Needs no wrap, as the macro reader returns the mapping itself and not a result that may hold
  // an error.
  if (kind == "Macro") return MappingSpec(read_macro_mapping(value));
  return std::nullopt;
}

// The reference points into the spec or the Dpad record it owns, so it must not outlive the spec
// or be kept across an assignment to it.
const std::vector<Shortcut>& shortcuts_of(const MappingSpec& spec) {
  return std::visit(
      [](const auto& record) -> const std::vector<Shortcut>& {
        // Chosen at compile time for each alternative: the Dpad pointer takes the arrow branch,
        // plain records the dot. The lambda's written return type matters, because a deduced one
        // would copy the vector and return a reference to a temporary.
        if constexpr (requires { record->shortcuts; })
          return record->shortcuts;
        else
          return record.shortcuts;
      },
      spec);
}

}  // namespace tovix_lib::runtime_engine::config
