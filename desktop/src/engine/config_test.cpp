/*
 * Feeds small JSON texts to the config readers and pins what they accept, drop or replace with a
 * default. Three policies stand side by side: parse_mapping yields nothing for a mapping with a
 * wrongly typed key, the Macro readers replace bad pieces and carry on, and read_load_payload
 * reports a mismatch in the outer shape in fixed words. Two tests walk tables of JSON and expected
 * outcome, the others read single records and check fields. The parse helper turns text into a
 * Value, and mapping chains it with parse_mapping.
 */
#include "engine/config.hpp"

#include <gtest/gtest.h>

#include "tovix/base/json_value.hpp"

namespace tovix_lib::runtime_engine::config {
namespace {

// A malformed literal records a failure but does not stop the test: the caller goes on with a
// default Value, so later expectations may fail too.
tovix::json::Value parse(std::string_view text) {
  auto v = tovix::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : tovix::json::Value{};
}

std::optional<MappingSpec> mapping(std::string_view text) { return parse_mapping(parse(text)); }

// Lies below the alternatives' indices, which start at 0, so a dropped mapping cannot be confused
// with a Tap.
constexpr int kDropped = -1;

struct ReadCase {
  const char* json;
  int kind;  // the MappingSpec alternative, or kDropped
};

// The expected numbers are positions in the MappingSpec variant: Tap 0, Dpad 1, Aiming 2, FreeLook
// 3, SimpleSwipe 4, Macro 5. Reordering the variant or inserting a kind before the end shifts
// them, and this table has to follow. The index proves the kind alone; field values are checked in
// the tests below.
TEST(ParseMapping, WhichObjectsYieldAMapping) {
  const ReadCase cases[] = {
      // the envelope
      {R"("Tap")", kDropped},
      {R"({"position":{"x":1,"y":2}})", kDropped},
      {R"({"mappingType":3})", kDropped},
      {R"({"mappingType":"tap"})", kDropped},
      {R"({"mappingType":"Swipe"})", kDropped},
      {R"({"mappingType":"FreeLookStick"})", kDropped},
      {R"({"mappingType":"Tap"})", 0},
      {R"({"mappingType":"Dpad"})", 1},
      {R"({"mappingType":"Aiming"})", 2},
      {R"({"mappingType":"FreeLook"})", 3},
      {R"({"mappingType":"SimpleSwipe"})", 4},
      {R"({"mappingType":"Macro"})", 5},
      // unknown keys are ignored, null is a type error, numbers never stand in for booleans or texts
      {R"({"mappingType":"Tap","description":"x","isShow":true,"stateName":1})", 0},
      {R"({"mappingType":"Tap","duration":null})", kDropped},
      {R"({"mappingType":"Tap","interval":"100"})", kDropped},
      {R"({"mappingType":"Tap","id":7})", kDropped},
      {R"({"mappingType":"Aiming","hasBoundary":1})", kDropped},
      {R"({"mappingType":"FreeLook","radius":"75"})", kDropped},
      {R"({"mappingType":"Tap","position":null})", kDropped},
      {R"({"mappingType":"Tap","position":[1,2]})", kDropped},
      // enumerations are exact
      {R"({"mappingType":"Tap","mode":"SingleOnDown"})", 0},
      {R"({"mappingType":"Tap","mode":"sync"})", kDropped},
      {R"({"mappingType":"Tap","mode":"LONG"})", kDropped},
      {R"({"mappingType":"Tap","mode":"Sync "})", kDropped},
      {R"({"mappingType":"SimpleSwipe","direction":"fixedToFixed"})", kDropped},
      {R"({"mappingType":"Aiming","recenterMode":"Nonstop"})", 2},
      {R"({"mappingType":"Tap","shortcut":{"keyName":"KEYCODE_A","triggerType":"long"}})", kDropped},
      {R"({"mappingType":"Tap","shortcut":{"keyName":null}})", kDropped},
      // one bad shortcut drops the whole mapping, even with a valid main shortcut
      {R"({"mappingType":"Tap","shortcut":{"keyName":"KEYCODE_A"},"shortcuts":[{"keyName":"KEYCODE_A"},{"keyName":5}]})",
       kDropped},
      {R"({"mappingType":"Dpad","shortcuts":[{"keyName":"KEYCODE_W"},"KEYCODE_S"]})", kDropped},
      {R"({"mappingType":"SimpleSwipe","shortcuts":{"keyName":"KEYCODE_W"}})", kDropped},
      // the Dpad's radius key may be null; its other shortcuts may not
      {R"({"mappingType":"Dpad","changeRadiusShortcut":null,"offset":{"x":1,"y":1}})", 1},
      {R"({"mappingType":"Dpad","up":null})", kDropped},
      // a Macro is never dropped for its parts
      {R"({"mappingType":"Macro","resetShortcut":1,"states":"x","keyDownCommands":7})", 5},
  };
  for (const auto& c : cases) {
    const auto spec = mapping(c.json);
    EXPECT_EQ(spec ? static_cast<int>(spec->index()) : kDropped, c.kind) << c.json;
  }
}

TEST(ParseMapping, AbsentKeysTakeTheirDefaults) {
  auto tap = std::get<TapMapping>(*mapping(R"({"mappingType":"Tap","duration":50.0,"position":{"x":150}})"));
  EXPECT_EQ(tap.position, (Position{150, 0}));  // no clamping
  EXPECT_EQ(tap.mode, TapMode::sync);
  EXPECT_EQ(tap.interval, 0);
  EXPECT_EQ(tap.duration, 50);
  EXPECT_FALSE(tap.sync_release_while_long_press);
  EXPECT_EQ(tap.shortcut, Shortcut{});
  EXPECT_TRUE(tap.shortcuts.empty());

  auto aiming = std::get<AimingMapping>(*mapping(R"({"mappingType":"Aiming"})"));
  EXPECT_EQ(aiming.sensitivity, (Position{0, 0}));
  EXPECT_EQ(aiming.recenter_mode, RecenterMode::standard);  // not the editor's "Nonstop"
  // A switch an older document lacks is off, and the editor's inspector shows it off too.
  EXPECT_FALSE(aiming.has_boundary);
  EXPECT_FALSE(aiming.auto_release);
  EXPECT_FALSE(std::get<FreeLookMapping>(*mapping(R"({"mappingType":"FreeLook"})")).has_boundary);

  auto swipe = std::get<SimpleSwipeMapping>(*mapping(R"({"mappingType":"SimpleSwipe"})"));
  EXPECT_EQ(swipe.direction, SwipeDirection::fixed_to_fixed);
  EXPECT_EQ(swipe.mode, SwipeMode::instant);
  EXPECT_EQ(swipe.duration, 0);

  // The Dpad record sits behind a unique_ptr inside the variant, so the optional is kept in a
  // named variable: the reference taken next would dangle if the optional were a temporary.
  auto dpad = mapping(R"({"mappingType":"Dpad","radiusOffsetValue":-10,"changeRadiusShortcut":{}})");
  const auto& d = *std::get<std::unique_ptr<DpadMapping>>(*dpad);
  EXPECT_EQ(d.radius_offset_value, -10);
  EXPECT_EQ(d.change_radius_shortcut, Shortcut{});  // present but unbound
  auto bare = mapping(R"({"mappingType":"Dpad"})");
  const auto& bare_dpad = *std::get<std::unique_ptr<DpadMapping>>(*bare);
  // Compare with the empty object above: {} gives a Shortcut with an empty key name, a missing key
  // gives no Shortcut at all. An optional without a value would not equal Shortcut{}, so the two
  // expectations tell the cases apart.
  EXPECT_FALSE(bare_dpad.change_radius_shortcut);
  EXPECT_FALSE(bare_dpad.hold_to_change_radius);
  EXPECT_FALSE(bare_dpad.enable_jitter);

  auto shortcut = read_shortcut(
      parse(R"({"keyName":"KEYCODE_W","modifier":"KEYCODE_SHIFT_LEFT","triggerType":"Long"})"));
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(*shortcut, (Shortcut{"KEYCODE_W", "KEYCODE_SHIFT_LEFT", false, TriggerType::long_press}));
}

TEST(ReadMacroMapping, FallsBackPieceByPiece) {
  // The three shortcut keys stand or fall together: a number in resetShortcut also discards the
  // readable main shortcut. The states are read apart from them, so the one command survives.
  auto bad_keys = read_macro_mapping(parse(
      R"({"mappingType":"Macro","shortcut":{"keyName":"KEYCODE_Q"},"resetShortcut":1,"states":[{"keyDownCommands":[{"commandType":"ResetCommand"}]}]})"));
  EXPECT_TRUE(bad_keys.shortcuts.empty());
  EXPECT_EQ(bad_keys.shortcut, Shortcut{});  // the valid main shortcut goes too
  ASSERT_EQ(bad_keys.states.size(), 1u);
  EXPECT_EQ(bad_keys.states[0].key_down_commands.size(), 1u);

  // An empty `states` list falls back to the command lists at the top level of the mapping, which
  // become one state. That state gets a loop interval of 100 and the hold type, unlike the 0 that
  // a bad loop key gives below.
  auto legacy = read_macro_mapping(
      parse(R"({"states":[],"keyDownCommands":[{"commandType":"DelayCommand","delay":30}]})"));
  ASSERT_EQ(legacy.states.size(), 1u);
  EXPECT_EQ(legacy.states[0].loop_interval, 100);
  EXPECT_EQ(legacy.states[0].loop_type, LoopType::hold);
  ASSERT_EQ(legacy.states[0].key_down_commands.size(), 1u);
  EXPECT_TRUE(legacy.states[0].loop_commands.empty());

  // Four elements give four states, the bare 7 included, so a state that cannot be read still
  // holds its place as a default one. The first two differ in the interval alone, the text "100"
  // against the number 250, and that decides whether Release survives.
  auto loops = read_macro_mapping(parse(
      R"({"states":[{"loopType":"Release","loopInterval":"100"},{"loopType":"Release","loopInterval":250},7,{"keyDownCommands":null}]})"));
  ASSERT_EQ(loops.states.size(), 4u);
  EXPECT_EQ(loops.states[0].loop_type, LoopType::hold);  // one bad loop key resets both
  EXPECT_EQ(loops.states[0].loop_interval, 0);
  EXPECT_EQ(loops.states[1].loop_type, LoopType::release);
  EXPECT_EQ(loops.states[1].loop_interval, 250);
  EXPECT_EQ(loops.states[2].loop_type, LoopType::hold);
  EXPECT_TRUE(loops.states[3].key_down_commands.empty());
}

TEST(ReadMacroCommands, UnreadableElementsAreEmptySlots) {
  EXPECT_TRUE(read_macro_commands(parse("null")).empty());
  EXPECT_TRUE(read_macro_commands(parse(R"({"commandType":"TapCommand"})")).empty());

  const auto list = read_macro_commands(parse(R"([
    {"commandType":"TapCommand"},
    "TapCommand",
    {"commandType":"tapCommand"},
    {"position":{"x":1,"y":1}},
    {"commandType":"LoopCommand"},
    {"commandType":"ShortcutCommand","shortcut":{"keyName":"KEYCODE_E"}},
    {"commandType":"AimingModeCommand","position":{"x":50,"y":50}},
    {"commandType":"AimingModeCommand","position":null},
    {"commandType":"DelayCommand","delay":30.5},
    {"commandType":"DelayCommand","delay":"30"},
    {"commandType":"DelayCommand","sceneName":4},
    {"commandType":"ShortcutCommand","action":"down"},
    {"commandType":"SwitchSceneCommand","sceneName":"Vehicle","aimingType":"Off"},
    {"commandType":"ResetCommand"}
  ])"));
  // Stops the test when the count is off, because the checks below index up to 13 and would read
  // past a shorter list.
  ASSERT_EQ(list.size(), 14u);
  const auto empty_at = [&](std::size_t i) { return !list[i].has_value(); };
  // Slot 1 is no object, 2 has the wrong case, 3 lacks a type, 4 names an unknown one, 9 has its
  // delay as text and 11 a lower-case action. Slots 7 and 10 are less plain: the null position and
  // the numeric sceneName are keys their commands do not use, yet a wrong type there still empties
  // the slot.
  for (std::size_t i : {1, 2, 3, 4, 7, 9, 10, 11}) EXPECT_TRUE(empty_at(i)) << i;

  EXPECT_EQ(std::get<TapCommand>(*list[0]).position, (Position{0, 0}));
  EXPECT_EQ(std::get<TapCommand>(*list[0]).duration, 0);
  const auto& shortcut = std::get<ShortcutCommand>(*list[5]);
  EXPECT_EQ(shortcut.action, MacroAction::down_and_up);
  EXPECT_EQ(shortcut.shortcut.key_name, "KEYCODE_E");
  EXPECT_EQ(std::get<AimingModeCommand>(*list[6]).aiming_type, AimingSwitch::on);
  EXPECT_EQ(std::get<DelayCommand>(*list[8]).delay, 30.5);
  EXPECT_EQ(std::get<SwitchSceneCommand>(*list[12]).scene_name, "Vehicle");
  EXPECT_TRUE(std::holds_alternative<ResetCommand>(*list[13]));
}

struct PayloadCase {
  const char* json;
  const char* error;  // nullptr: accepted
};

// The messages are compared in full, so a change of wording in the reader shows up as a failure.
// Unknown keys such as schemaVersion and hotkeys are accepted.
TEST(ReadLoadPayload, ChecksTheOuterShapeOnly) {
  const PayloadCase cases[] = {
      {"{}", nullptr},
      {R"({"config":{}})", nullptr},
      {R"({"activeSceneId":null,"deviceWidth":null,"globalSettings":null})", nullptr},
      {R"({"deviceWidth":2400.5,"schemaVersion":3,"globalSettings":{"hotkeys":{}}})", nullptr},
      {R"({"config":{"scenes":[{"mappings":[5,"x",null,{"mappingType":"Nope"}]}]}})", nullptr},
      {"null", "invalid type: null, expected struct EngineLoadPayload"},
      {"5", "invalid type: integer `5`, expected struct EngineLoadPayload"},
      {R"("x")", "invalid type: string \"x\", expected struct EngineLoadPayload"},
      {R"({"config":null})", "invalid type: null, expected struct EngineConfig"},
      {R"({"config":{"scenes":null}})", "invalid type: null, expected a sequence"},
      {R"({"config":{"scenes":[5]}})", "invalid type: integer `5`, expected struct Scene"},
      {R"({"config":{"scenes":[{"id":null}]}})", "invalid type: null, expected a string"},
      {R"({"config":{"scenes":[{"mappings":{}}]}})", "invalid type: map, expected a sequence"},
      {R"({"deviceWidth":"1080"})", "invalid type: string \"1080\", expected f64"},
      {R"({"globalSettings":{"enableRandomOffset":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"globalSettings":[]})", "invalid type: sequence, expected struct EngineGlobalSettings"},
  };
  for (const auto& c : cases) {
    auto read = read_load_payload(parse(c.json));
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.json << ": " << read.error().description;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error().description, c.error) << c.json;
    }
  }

  auto read = read_load_payload(
      parse(R"({"config":{"scenes":[{"id":"a","name":"A","mappings":[{"mappingType":"Tap"},3]},{}]},
    "activeSceneId":"a","deviceWidth":2400.5,"globalSettings":{"randomOffset":2}})"));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->config.scenes.size(), 2u);
  EXPECT_EQ(read->config.scenes[0].mappings.size(), 2u);
  EXPECT_EQ(read->config.scenes[1].id, "");
  EXPECT_EQ(read->device_width, 2400.5);
  EXPECT_EQ(read->device_height, std::nullopt);
  EXPECT_EQ(read->global_settings->random_offset, 2);
  // Absent settings stay empty and are not filled in here; the engine chooses the fallback when it
  // loads, so a written false can be told from a missing key.
  EXPECT_EQ(read->global_settings->enable_random_offset, std::nullopt);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::config
