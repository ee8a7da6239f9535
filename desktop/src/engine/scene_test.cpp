// Scene building, unloading and switching on the engine.

#include <gtest/gtest.h>

#include "engine/mappers/aiming.hpp"
#include "engine/testing/timeline.hpp"

namespace tovix_lib::runtime_engine::engine {
namespace {

using testing::key;
using testing::scene;
using Lines = std::vector<std::string>;

// One bare mapping object without array brackets, so a test can wrap it alone or join it with
// others in a scene's list.
constexpr const char* kTapA = R"({"mappingType":"Tap","position":{"x":0,"y":0},"shortcuts":[{"keyName":"KEYCODE_A"}]})";

TEST(SceneBuild, OwnerIdsGrowAcrossLoads) {
  testing::EngineRig r;
  r.at(0, scene(std::string("[") + kTapA + "]"));
  r.at(10, key("KEYCODE_A", true));
  // Slot 0 is used after both loads, so only the owner tells the two scenes' mappers apart: the
  // same record built again gets 2, not 1.
  EXPECT_EQ(r.engine->fingers().slots()[0].owner, 1u);
  r.at(20, scene(std::string("[") + kTapA + "]"));
  r.at(30, key("KEYCODE_A", true));
  EXPECT_EQ(r.engine->fingers().slots()[0].owner, 2u);
}

// A key the record lists twice (a template may) reaches the mapper once: one finger for one key.
TEST(SceneBuild, AKeyListedTwiceReachesItsMapperOnce) {
  testing::EngineRig r;
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":10,"y":10},
    "shortcuts":[{"keyName":"KEYCODE_A"},{"keyName":"KEYCODE_A","triggerType":"Long"}]}])"));
  r.at(10, key("KEYCODE_A", true));
  EXPECT_EQ(r.engine->fingers().active_count(), 1);
}

TEST(SceneBuild, UnboundShortcutsAreNeverRegistered) {
  testing::EngineRig r;
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":0,"y":0},"shortcuts":[{"keyName":""}]}])"));
  // The mapper is still built, so the lack of touches below comes from its unregistered shortcut
  // and not from a dropped record.
  ASSERT_EQ(r.engine->mappers().size(), 1u);
  r.at(10, key("", true));
  EXPECT_EQ(r.touches(), Lines{});
}

TEST(SceneBuild, SimultaneousAndModifierKeysFeedTheRouting) {
  testing::EngineRig r;
  r.at(0, scene(R"([
    {"mappingType":"Tap","position":{"x":0,"y":0},"shortcuts":[{"keyName":"KEYCODE_D","modifier":"KEYCODE_A","isSimultaneous":true}]},
    {"mappingType":"Tap","position":{"x":100,"y":0},"shortcuts":[{"keyName":"KEYCODE_W","modifier":"KEYCODE_SHIFT_LEFT"}]}])"));
  r.at(100, key("KEYCODE_D", true));
  r.at(120, key("KEYCODE_A", true));  // the pair, in either order
  r.at(300, key("KEYCODE_SHIFT_LEFT", true));
  r.at(310, key("KEYCODE_W", true));
  // The simultaneous pair touches down at 175, only after its second key at 120, while W with
  // Shift already held acts at once at 310. Each line gives down or up, slot, x, y and the number
  // of fingers down, with 100 percent of the width at 32767. The new finger's touch-down is
  // followed by a line repeating the one already down.
  EXPECT_EQ(r.touches(), (Lines{"175: touch 1 0 0 0 1", "310: touch 1 1 32767 0 2", "310: touch 1 0 0 0 2"}));
}

TEST(SceneBuild, EveryAimingMapperTakesMotionAndTheLastOwnsTheHooks) {
  testing::EngineRig r;
  r.at(0, scene(R"([
    {"mappingType":"Aiming","position":{"x":25,"y":50},"sensitivity":{"x":1,"y":1},"shortcuts":[{"keyName":"KEYCODE_Q"}]},
    {"mappingType":"Aiming","position":{"x":75,"y":50},"sensitivity":{"x":1,"y":1},"shortcuts":[{"keyName":"KEYCODE_E"}]}])"));
  r.at(10, key("KEYCODE_Q", true));
  r.at(20, key("KEYCODE_Q", false));  // the first one's aiming mode on
  r.at(40, command::Motion{1, 0});
  // A single motion gives two reports, the touch-down at the control's centre and then the move.
  // The centre is 25 percent of 32767, 8191.75 rounded to 8192, and one count of motion adds about
  // 30.
  EXPECT_EQ(r.touches(), (Lines{"40: touch 1 0 8192 16384 1", "40: touch 1 0 8222 16384 1"}));
  r.at(50, key("KEYCODE_E", true));
  r.at(60, key("KEYCODE_E", false));
  r.at(80, command::Motion{1, 0});  // both are on now
  // The first control's finger is already down and just moves on, 8222 to 8252. The second still
  // has to touch down at its centre, 75 percent or 24575, before it moves to 24606; the line for
  // slot 0 between them repeats the finger that was already there.
  EXPECT_EQ(r.touches(), (Lines{"80: touch 1 0 8252 16384 1", "80: touch 1 1 24575 16384 2",
                                "80: touch 1 0 8252 16384 2", "80: touch 1 1 24606 16384 2"}));
}

TEST(SceneSwitch, ByNameKeepingAimingModeAcrossScenes) {
  testing::EngineRig r;
  const auto aiming = R"({"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}]})";
  r.at(0, command::Load{testing::payload(std::string(R"({"config":{"scenes":[
    {"name":"Foot","mappings":[)") + aiming +
                                         "," + kTapA + R"(]},
    {"name":"Vehicle","mappings":[)" + kTapA +
                                         R"(]},
    {"name":"Sniper","mappings":[)" + aiming +
                                         "]}]}}")});
  r.at(10, key("KEYCODE_GRAVE", true));
  r.at(20, key("KEYCODE_GRAVE", false));
  r.at(30, key("KEYCODE_A", true));
  // Drops what the load, the aiming key and the tap reported, so the comparisons below see only
  // what the switches cause.
  r.take();

  // Leaves KEYCODE_A's finger down and aiming mode on, which the later switch to "Sniper" depends
  // on.
  r.engine->switch_scene("Foot");     // the active scene: untouched
  r.engine->switch_scene("Nowhere");  // unknown: untouched
  EXPECT_EQ(r.take(), testing::Timeline{});
  EXPECT_EQ(r.engine->active_scene_name(), "Foot");

  // Moves time on without an input, so that the events of the switch carry the time 40.
  r.at(40);
  r.engine->switch_scene("Sniper");  // fingers lifted, aiming stays on
  // The aiming event is sent again with true although the mode was on before the switch.
  EXPECT_EQ(r.take(),
            (testing::Timeline{
                {40, "touch 0 0 0 0 0"}, {40, testing::kTouchOff}, {40, "mapping tovix://engine-aiming true"}}));
  EXPECT_TRUE(r.engine->aiming_flag());
  // "Sniper" maps nothing to this key and its finger has been lifted, yet the key still counts as
  // held.
  EXPECT_EQ(r.engine->held(InputSource::keyboard), std::vector<std::string>{"KEYCODE_A"});  // held keys survive

  r.at(50);
  r.engine->switch_scene("Vehicle");  // no Aiming mapper: aiming ends
  // No touch appears although "Vehicle" maps KEYCODE_A and the key is still held: a switch doesn't
  // replay held keys as presses. No lift appears either, as the switch before left no finger down.
  EXPECT_EQ(r.take(), (testing::Timeline{{50, "mapping tovix://engine-aiming false"}}));
  EXPECT_FALSE(r.engine->aiming_flag());
  EXPECT_EQ(r.engine->active_scene_name(), "Vehicle");
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::engine
