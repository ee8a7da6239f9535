/*
 * Drives a whole engine through single loop passes on a clock set by hand and compares the
 * recorded outputs, each stamped with its engine time. A test loads a scene or sends commands at
 * absolute times, then takes the outputs gathered since the previous take, so an early take also
 * discards setup noise. Timers fire only inside a pass, which is why some steps carry no command
 * and merely let due work run. In a touch entry the numbers are down or up, the slot, x and y from
 * 0 to 32767, and how many fingers remain down.
 */
#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include "engine/testing/timeline.hpp"

namespace tovix_lib::runtime_engine::engine {
namespace {

using testing::key;
using testing::kTouchOff;
using testing::kTouchOn;
using testing::Output;
using testing::payload;
using testing::scene;
using testing::Timeline;

// Engine time is set directly, so a late pass fires everything due at once (the loop was busy).
struct Rig : testing::EngineRig {
  // The clock is set before the pass, so the command, the due timers and the trails all see time
  // t. With no command it acts as a wait that timed out. The result is false only when the loop is
  // to end.
  bool at(double t, std::optional<EngineCommand> command = std::nullopt) {
    clock.set(t);
    return engine->pass(std::move(command));
  }
};

// Each row isolates one fallback. A size of 0 or below gives way to 1080 by 1920, and the short
// side is the smaller of the two. The active scene is matched by id, not name: "B" matches no id,
// so the first scene is taken, and of two scenes sharing an id the first wins. The offset is held
// within 0 to 5 (9 becomes 5, -1 becomes 0), and a scene's own setting overrides the global one
// while a missing one inherits it.
TEST(EngineLoad, DeviceSizeActiveSceneAndRandomOffset) {
  struct Case {
    const char* json;
    double width, height, short_side;
    // No value means that no scene is active; an empty string means that a scene without a name
    // is.
    std::optional<std::string> scene;
    bool offset_on;
    double offset;
  };
  const Case cases[] = {
      {"{}", 1080, 1920, 1080, std::nullopt, false, 0.5},
      {R"({"deviceWidth":2400.5,"deviceHeight":1080})", 2400.5, 1080, 1080, std::nullopt, false, 0.5},
      {R"({"deviceWidth":0,"deviceHeight":-5})", 1080, 1920, 1080, std::nullopt, false, 0.5},
      {R"({"config":{"scenes":[{"id":"a","name":"A"},{"id":"b","name":"B"}]}})", 1080, 1920, 1080, "A", false, 0.5},
      {R"({"activeSceneId":"b","config":{"scenes":[{"id":"a","name":"A"},{"id":"b","name":"B"}]}})", 1080, 1920, 1080,
       "B", false, 0.5},
      {R"({"activeSceneId":"B","config":{"scenes":[{"id":"a","name":"A"},{"id":"b","name":"B"}]}})", 1080, 1920, 1080,
       "A", false, 0.5},
      {R"({"activeSceneId":"a","config":{"scenes":[{"id":"a","name":"first"},{"id":"a","name":"second"}]}})", 1080,
       1920, 1080, "first", false, 0.5},
      {R"({"globalSettings":{"enableRandomOffset":true,"randomOffset":9}})", 1080, 1920, 1080, std::nullopt, true, 5},
      {R"({"globalSettings":{"enableRandomOffset":true,"randomOffset":2},"config":{"scenes":[{"enableRandomOffset":false}]}})",
       1080, 1920, 1080, "", false, 2},
      {R"({"globalSettings":{"randomOffset":2},"config":{"scenes":[{"randomOffset":-1,"enableRandomOffset":true}]}})",
       1080, 1920, 1080, "", true, 0},
  };
  for (const auto& c : cases) {
    // A fresh engine for each row, so no scene or setting carries over from the row before.
    Rig r;
    r.at(0, command::Load{payload(c.json)});
    const auto& e = *r.engine;
    EXPECT_EQ(e.context().width, c.width) << c.json;
    EXPECT_EQ(e.context().height, c.height) << c.json;
    EXPECT_EQ(e.context().short_side, c.short_side) << c.json;
    EXPECT_EQ(e.active_scene_name(), c.scene) << c.json;
    EXPECT_EQ(e.offset_settings().enabled, c.offset_on) << c.json;
    EXPECT_EQ(e.offset_settings().random_offset, c.offset) << c.json;
  }
}

TEST(EngineLoad, BuildsTheReadableMappingsOfTheActiveScene) {
  Rig r;
  // Three of the five entries are dropped without failing the load: the bare number, the unknown
  // type and the Tap whose key name is not a string. The Aiming entry has no shortcuts and is
  // still built.
  r.at(0, scene(R"([{"mappingType":"Tap","shortcuts":[{"keyName":"KEYCODE_A"}]}, 5, {"mappingType":"Swipe"},
                    {"mappingType":"Tap","shortcuts":[{"keyName":7}]}, {"mappingType":"Aiming"}])"));
  // Must stop the test on a mismatch, because the next lines index both entries.
  ASSERT_EQ(r.engine->mappers().size(), 2u);
  EXPECT_EQ(r.engine->mappers()[0].kind, mappers::MapperKind::tap);
  EXPECT_EQ(r.engine->mappers()[1].kind, mappers::MapperKind::aiming);

  // A second load replaces the first, so an empty scene list leaves neither mappers nor an active
  // name.
  r.at(10, command::Load{payload(R"({"config":{"scenes":[]}})")});
  EXPECT_TRUE(r.engine->mappers().empty());
  EXPECT_EQ(r.engine->active_scene_name(), std::nullopt);
}

TEST(EngineCommands, CursorTapWorksWithoutAPayload) {
  Rig r;
  r.at(5, command::CursorTap{TapPhase::down, 50, 50});
  r.at(9, command::CursorTap{TapPhase::move, 100, 0});
  r.at(12, command::CursorTap{TapPhase::up, 0, 0});
  // Percent scales to 0..32767 and rounds: 50 gives 16383.5, sent as 16384. The lift repeats the
  // last position, 32767 0, and ignores the 0, 0 that came with the up command.
  EXPECT_EQ(r.take(), (Timeline{{5, "touch 1 0 16384 16384 1"},
                                {5, kTouchOn},
                                {9, "touch 1 0 32767 0 1"},
                                {12, "touch 0 0 32767 0 0"},
                                {12, kTouchOff}}));
}

TEST(EngineCommands, OrientationTransformAndPenApplyToLaterReports) {
  Rig r;
  r.at(0, command::SetOrientation{ScreenOrientation::landscape_right});
  r.at(0, command::PenShown{true, 1000, 2000});
  r.at(1, command::CursorTap{TapPhase::down, 10, 20});
  r.at(2, command::SetTransform{AffineTransform{1, 0, 0, 0, 1, 0}});
  r.at(3, command::CursorTap{TapPhase::move, 10, 20});
  r.at(4, command::SetTransform{std::nullopt});
  r.at(5, command::CursorTap{TapPhase::move, 10, 20});
  // The pen state set at 0 goes out only with the first touch, ahead of it, low byte first: 1000
  // is e8 03. Landscape right turns (10, 20) into (20, 90), hence 6553 29490. A matrix replaces
  // that rotation, so the identity gives 3277 6553, and clearing it brings the rotation back.
  EXPECT_EQ(r.take(), (Timeline{{1, "pen 00 e8 03 d0 07"},
                                {1, "touch 1 0 6553 29490 1"},
                                {1, kTouchOn},
                                {3, "touch 1 0 3277 6553 1"},
                                {5, "touch 1 0 6553 29490 1"}}));
}

TEST(EngineCommands, KeysReachTheSceneAndKeepTheHeldLists) {
  Rig r;
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_A"}]}])"));
  r.at(10, key("KEYCODE_A", true));
  r.at(20, key("KEYCODE_A", true));  // a repeat reaches the scene, the list holds the key once
  EXPECT_EQ(r.engine->held(InputSource::keyboard), std::vector<std::string>{"KEYCODE_A"});
  r.at(30, key("KEYCODE_B", false));  // never pressed: still routed, nothing bound
  r.at(60, key("KEYCODE_A", false));
  EXPECT_TRUE(r.engine->held(InputSource::keyboard).empty());
  EXPECT_EQ(
      r.take(),
      (Timeline{{10, "touch 1 0 16384 16384 1"}, {10, kTouchOn}, {60, "touch 0 0 16384 16384 0"}, {60, kTouchOff}}));
}

TEST(EngineCommands, WheelBurstsGiveOneScrollPress) {
  Rig r;
  r.at(0, scene(R"([{"mappingType":"Tap","mode":"SingleOnDown","duration":10,"position":{"x":0,"y":0},
                     "shortcuts":[{"keyName":"BUTTON_SCROLL_DOWN"}]}])"));
  r.at(300, command::Wheel{1});
  // An empty pass, needed for the 10 ms lift timer to fire.
  r.at(310, std::nullopt);
  r.at(450, command::Wheel{1});  // 150 ms after the last: swallowed, and the burst goes on
  // Shows that swallowed events restart the 200 ms window: counted from the press at 300, this one
  // would be 340 ms late and would pass.
  r.at(640, command::Wheel{1});  // 190 ms after the last: swallowed
  r.at(890, command::Wheel{0});  // 250 ms after the last; 0 counts as down
  r.at(900, std::nullopt);
  r.at(1200, command::Wheel{-1});  // up: nothing bound
  EXPECT_EQ(r.take(), (Timeline{{300, "touch 1 0 0 0 1"},
                                {300, kTouchOn},
                                {310, "touch 0 0 0 0 0"},
                                {310, kTouchOff},
                                {890, "touch 1 0 0 0 1"},
                                {890, kTouchOn},
                                {900, "touch 0 0 0 0 0"},
                                {900, kTouchOff}}));
}

TEST(EngineCommands, TimersFireInTheSamePassAsTheCommandAndCatchUp) {
  Rig r;
  r.at(0, scene(R"([{"mappingType":"Tap","mode":"Interval","interval":100,"duration":30,"position":{"x":0,"y":0},
                     "shortcuts":[{"keyName":"KEYCODE_F"}]}])"));
  r.at(1000, key("KEYCODE_F", true));
  // The nearer deadline counts: the lift at 1030, not the next tap at 1100.
  EXPECT_EQ(r.engine->wait_ms(), 30);
  // The loop was late: the lift due at 1030 and the taps due at 1100 and 1200 fire back to back at 1250; each
  // tap's lift is timed from the clock reading, so the second tap finds slot 0 still down.
  r.at(1250, std::nullopt);
  r.at(1260, key("KEYCODE_F", false));  // stops the repeating; the lift due at 1280 takes both slots of the owner
  r.at(1400, std::nullopt);
  // After a change, the other finger still down is reported again with the new count, which
  // explains the extra slot 0 entry at 1250 and slot 1 entry at 1400. No tap appears for 1300,
  // since the key was released at 1260.
  const Timeline expected{{1000, "touch 1 0 0 0 1"}, {1000, kTouchOn},          {1250, "touch 0 0 0 0 0"},
                          {1250, kTouchOff},         {1250, "touch 1 0 0 0 1"}, {1250, kTouchOn},
                          {1250, "touch 1 1 0 0 2"}, {1250, "touch 1 0 0 0 2"}, {1400, "touch 0 0 0 0 1"},
                          {1400, "touch 1 1 0 0 1"}, {1400, "touch 0 1 0 0 0"}, {1400, kTouchOff}};
  EXPECT_EQ(r.take(), expected);
}

TEST(EngineCommands, WaitIsAtMost250MsAndFollowsTheNextDeadline) {
  Rig r;
  EXPECT_EQ(r.engine->wait_ms(), 250);
  r.at(
      0,
      scene(R"([{"mappingType":"Tap","mode":"Long","position":{"x":0,"y":0},"shortcuts":[{"keyName":"KEYCODE_L"}]}])"));
  r.at(100, key("KEYCODE_L", true));  // a 300 ms timer
  // The timer is due at 400, so 300 ms remain and the cap of 250 applies.
  EXPECT_EQ(r.engine->wait_ms(), 250);
  // Moves the clock without a pass, so the timer stays pending: 50 ms remain here, and at 500 the
  // overdue 100 ms are reported as 0, not as a negative wait.
  r.clock.set(350);
  EXPECT_EQ(r.engine->wait_ms(), 50);
  r.clock.set(500);
  EXPECT_EQ(r.engine->wait_ms(), 0);
}

TEST(EngineCommands, ReleaseReachesOnlyMappersOfItsSource) {
  Rig r;
  r.at(0, scene(R"([
    {"mappingType":"Tap","position":{"x":0,"y":0},"shortcut":{"keyName":"BUTTON_SECONDARY"},"shortcuts":[{"keyName":"BUTTON_SECONDARY"}]},
    {"mappingType":"Tap","position":{"x":100,"y":0},"shortcut":{"keyName":"KEYCODE_A"},"shortcuts":[{"keyName":"KEYCODE_A"}]}])"));
  r.at(10, key("BUTTON_SECONDARY", true, InputSource::mouse));
  r.at(20, key("KEYCODE_A", true));
  r.take();
  r.at(30, command::Release{ReleaseScope::mouse});
  EXPECT_TRUE(r.engine->held(InputSource::mouse).empty());
  EXPECT_EQ(r.engine->held(InputSource::keyboard), std::vector<std::string>{"KEYCODE_A"});
  // The mouse finger in slot 0 lifts and the keyboard finger in slot 1 is reported again, still
  // down.
  EXPECT_EQ(r.take(), (Timeline{{30, "touch 0 0 0 0 1"}, {30, "touch 1 1 32767 0 1"}}));

  // The cursor finger takes slot 0, which the release has just freed.
  r.at(40, command::CursorTap{TapPhase::down, 50, 50});
  r.take();
  r.at(50, command::ReleaseAll{});  // mappers reset, then every finger (the cursor's too) comes up
  EXPECT_EQ(r.take(), (Timeline{{50, "touch 0 1 32767 0 1"},
                                {50, "touch 1 0 16384 16384 1"},
                                {50, "touch 0 0 16384 16384 0"},
                                {50, kTouchOff}}));
  // The list empties although no key-up for KEYCODE_A was ever sent.
  EXPECT_TRUE(r.engine->held(InputSource::keyboard).empty());
}

TEST(EngineCommands, MotionDragsTheAimingFinger) {
  Rig r;
  r.at(0, scene(R"([{"mappingType":"Aiming","position":{"x":50,"y":50},"radius":50,"hasBoundary":true,
                     "sensitivity":{"x":2,"y":2},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}]}])"));
  r.at(5, command::Motion{10, 10});  // aiming mode off: ignored
  r.at(10, key("KEYCODE_GRAVE", true));
  r.at(20, key("KEYCODE_GRAVE", false));  // the release switches aiming on
  EXPECT_TRUE(r.engine->aiming_flag());
  r.at(30, command::Motion{3, -2});
  // Switching aiming on puts no finger down; the first motion does, at the centre, and then drags
  // it. Sensitivity 2 turns (3, -2) into (6, -4) px, so x is 546 / 1080 of 32767, or 16566.
  EXPECT_EQ(r.take(), (Timeline{{20, "mapping tovix://engine-aiming true"},
                                {30, "touch 1 0 16384 16384 1"},
                                {30, kTouchOn},
                                {30, "touch 1 0 16566 16315 1"}}));  // (540+6, 960-4) px
  r.at(40, command::Load{payload("{}")});                            // unloading ends aiming mode
  EXPECT_FALSE(r.engine->aiming_flag());
  // The finger lifts before the end of aiming mode is announced.
  EXPECT_EQ(r.take(),
            (Timeline{{40, "touch 0 0 16566 16315 0"}, {40, kTouchOff}, {40, "mapping tovix://engine-aiming false"}}));
}

TEST(EngineTrails, PublishedToTheMappingWindowAtMostEvery33Ms) {
  Rig r;
  r.at(0, command::SetTrails{true});
  r.at(100, command::CursorTap{TapPhase::down, 10, 10});
  for (double t = 105; t <= 160; t += 5) r.at(t, command::CursorTap{TapPhase::move, t - 90, 10});
  r.at(200, std::nullopt);
  std::vector<double> trail_times;
  for (const auto& o : r.take())
    if (o.what.starts_with("mapping tovix://engine-trails")) trail_times.push_back(o.at);
  // After 100, the pass at 130 is only 30 ms on, so 135 is the first to publish. The moves up to
  // 160 come at most 25 ms after that and stay pending until the empty pass at 200.
  EXPECT_EQ(trail_times, (std::vector<double>{100, 135, 200}));

  r.at(210, command::CursorTap{TapPhase::up, 0, 0});  // within 33 ms of the last event: published later
  r.at(250, std::nullopt);
  const auto last = r.take();
  ASSERT_FALSE(last.empty());
  // The lift at 210 leaves no fingers, and that empty list is still published, so the window can
  // clear its trails.
  EXPECT_EQ(last.back(), (Output{250, R"(mapping tovix://engine-trails {"fingers":[],"timestampMs":250.0})"}));

  r.at(300, command::SetTrails{false});
  r.at(310, command::CursorTap{TapPhase::down, 20, 20});
  r.at(400, command::SetTrails{true});  // old entries are published again at the next change
  r.at(450, command::CursorTap{TapPhase::move, 30, 30});
  const auto again = r.take();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back().what,
            R"(mapping tovix://engine-trails {"fingers":[[0.0,1.0,30.0,30.0]],"timestampMs":450.0})");
}

TEST(EngineLoop, StopEndsThePassAndShutdownLiftsEveryFinger) {
  Rig r;
  r.at(0, command::CursorTap{TapPhase::down, 0, 0});
  r.take();
  EXPECT_FALSE(r.at(10, command::Stop{}));
  // Stop itself sends nothing: the finger stays down until shutdown lifts it, stamped 10 because
  // the clock has not moved.
  EXPECT_EQ(r.take(), Timeline{});
  r.engine->shutdown();
  EXPECT_EQ(r.take(), (Timeline{{10, "touch 0 0 0 0 0"}, {10, kTouchOff}}));
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::engine
