#include "engine/mappers/simple_swipe.hpp"

#include <gtest/gtest.h>

#include "engine/testing/timeline.hpp"

namespace tovix_lib::runtime_engine::mappers {
namespace {

using testing::key;
using Lines = std::vector<std::string>;

TEST(PlanPath, PointsEvery8MsEndingExactlyAtTheTarget) {
  const auto path = plan_path({100, 200}, {300, 200}, 100);
  ASSERT_EQ(path.size(), 13u);
  const std::vector<double> xs{100, 117, 133, 150, 167, 183, 200, 217, 233, 250, 267, 283, 300};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_EQ(path[i].x, xs[i]) << i;
    EXPECT_EQ(path[i].y, 200);
    EXPECT_EQ(path[i].delay, 8);
  }
  EXPECT_EQ(plan_path({1, 2}, {3.5, 4}, 0), (std::vector<SwipePoint>{{3.5, 4, 8}}));
  EXPECT_EQ(plan_path({1, 2}, {3, 4}, NAN).size(), 1u);
  EXPECT_EQ(plan_path({1, 2}, {3, 4}, 8).size(), 1u);
  EXPECT_EQ(plan_path({0, 0}, {3, 4}, 9).size(), 2u);
}

// A 1000 x 1000 screen, so pixels are tenths of a percent; one SimpleSwipe on KEYCODE_S.
struct SwipeRig : testing::EngineRig {
  explicit SwipeRig(const std::string& record, const std::string& trigger = "Sync") {
    at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":1000,"config":{"scenes":[{"mappings":
      [{"mappingType":"SimpleSwipe","shortcuts":[{"keyName":"KEYCODE_S","triggerType":")" +
                                         trigger + R"("}],)" + record + "}]}]}}")});
  }
};

TEST(SimpleSwipeMapper, InstantSwipesAndLifts) {
  SwipeRig r(R"("start":{"x":10,"y":50},"end":{"x":12,"y":50},"duration":24)");  // 100 → 120 px in 3 points
  r.at(100, key("KEYCODE_S", true));
  r.at(110, key("KEYCODE_S", true));  // ignored while the swipe runs
  r.at(300);
  EXPECT_EQ(r.touches(), (Lines{"100: touch 1 0 3277 16384 1", "100: touch 1 0 3604 16384 1",
                                "108: touch 1 0 3932 16384 1", "116: touch 0 0 3932 16384 0"}));
}

TEST(SimpleSwipeMapper, HoldModesAndCursorDirections) {
  SwipeRig hold(R"("mode":"SwipeThenHold","start":{"x":10,"y":50},"end":{"x":20,"y":50},"duration":0)");
  hold.at(100, key("KEYCODE_S", true));
  hold.at(200, key("KEYCODE_S", false));
  EXPECT_EQ(hold.touches(), (Lines{"100: touch 1 0 6553 16384 1", "200: touch 0 0 6553 16384 0"}));

  SwipeRig later(R"("mode":"HoldThenSwipe","start":{"x":10,"y":50},"end":{"x":20,"y":50},"duration":8)");
  later.at(100, key("KEYCODE_S", true));
  later.at(200, key("KEYCODE_S", false));
  later.at(300);
  EXPECT_EQ(later.touches(), (Lines{"100: touch 1 0 6553 16384 1", "200: touch 0 0 6553 16384 0"}));

  SwipeRig offset(R"("direction":"MouseOffset","offset":{"x":10,"y":0},"duration":0)");
  offset.at(50, command::CursorPos{50, 50});
  offset.at(100, key("KEYCODE_S", true));
  EXPECT_EQ(offset.touches(), (Lines{"100: touch 1 0 19660 16384 1", "100: touch 0 0 19660 16384 0"}));

  SwipeRig outside(R"("direction":"FixedToMouse","start":{"x":50,"y":50},"duration":8)");
  outside.at(50, command::CursorPos{150, -20});  // the end is clamped into the screen
  outside.at(100, key("KEYCODE_S", true));
  EXPECT_EQ(outside.touches(), (Lines{"100: touch 1 0 32767 0 1", "100: touch 0 0 32767 0 0"}));
}

TEST(SimpleSwipeMapper, ShortTriggerDeliversThePressAtTheRelease) {
  SwipeRig r(R"("mode":"SwipeThenHold","end":{"x":10,"y":50},"duration":0)", "Short");
  r.at(100, key("KEYCODE_S", true));
  r.at(220, key("KEYCODE_S", false));  // a 120 ms tap: press now, release 120 ms later
  r.at(400);
  EXPECT_EQ(r.touches(), (Lines{"220: touch 1 0 3277 16384 1", "340: touch 0 0 3277 16384 0"}));
}

TEST(SimpleSwipeMapper, UnloadingStopsASwipeMidway) {
  SwipeRig r(R"("start":{"x":0,"y":0},"end":{"x":100,"y":0},"duration":80)");
  r.at(100, key("KEYCODE_S", true));
  r.at(120, command::Load{testing::payload("{}")});
  r.at(400);
  const auto reports = r.touches();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().substr(0, 14), "120: touch 0 0");
  for (const auto& line : reports) EXPECT_LE(std::stoi(line), 120) << line;
}

// "SwipeThenHold" holds at the end until the key comes up: never longer, and with never a second finger.
TEST(SimpleSwipeMapper, SwipeThenHoldEndsWithItsKey) {
  const std::string record = R"("mode":"SwipeThenHold","start":{"x":10,"y":50},"end":{"x":12,"y":50},"duration":24)";
  // A simultaneous key let go within its 75 ms wait is pressed and released in one pass.
  testing::EngineRig quick;
  quick.at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":1000,"config":{"scenes":[{"mappings":
      [{"mappingType":"SimpleSwipe","shortcuts":[{"keyName":"KEYCODE_S","isSimultaneous":true}],)" +
                                             record + "}]}]}}")});
  quick.at(100, key("KEYCODE_S", true));
  quick.at(110, key("KEYCODE_S", false));
  quick.at(1000);
  EXPECT_EQ(quick.touches(), Lines{});

  // Two keys on one swipe: a press of the second after the path has ended starts a new swipe while the first
  // finger stays held at its end; the swipe is held while either key is, and the last release lifts both.
  testing::EngineRig two;
  two.at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":1000,"config":{"scenes":[{"mappings":
      [{"mappingType":"SimpleSwipe","shortcuts":[{"keyName":"KEYCODE_S"},{"keyName":"KEYCODE_D"}],)" +
                                           record + "}]}]}}")});
  two.at(100, key("KEYCODE_S", true));
  two.at(200);
  two.touches();
  two.at(200, key("KEYCODE_D", true));
  two.at(300);
  EXPECT_EQ(two.touches(), (Lines{"200: touch 1 1 3277 16384 2", "200: touch 1 0 3932 16384 2",
                                  "200: touch 1 1 3604 16384 2", "208: touch 1 1 3932 16384 2"}));
  two.at(300, key("KEYCODE_S", false));
  EXPECT_EQ(two.touches(), Lines{});
  two.at(400, key("KEYCODE_D", false));
  EXPECT_EQ(two.touches(),
            (Lines{"400: touch 0 0 3932 16384 1", "400: touch 1 1 3932 16384 1", "400: touch 0 1 3932 16384 0"}));
}

// Two keys on a "Long" swipe: each key's press is timed on its own, so a key let go before 300 ms delivers
// nothing even while the other is held, and the one held long swipes once.
TEST(SimpleSwipeMapper, ALongKeyLetGoEarlyDeliversNothingWhileTheOtherIsHeld) {
  testing::EngineRig r;
  r.at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":1000,"config":{"scenes":[{"mappings":
      [{"mappingType":"SimpleSwipe","shortcuts":[{"keyName":"KEYCODE_T","triggerType":"Long"},
      {"keyName":"KEYCODE_Y","triggerType":"Long"}],"start":{"x":10,"y":50},"end":{"x":20,"y":50},"duration":0}]}]}})")});
  r.at(0, key("KEYCODE_T", true));
  r.at(100, key("KEYCODE_Y", true));
  r.at(200, key("KEYCODE_T", false));
  r.at(1000, key("KEYCODE_Y", false));
  r.at(1200);
  EXPECT_EQ(r.touches(), (Lines{"400: touch 1 0 6553 16384 1", "400: touch 0 0 6553 16384 0"}));
}

// A "SwipeThenHold" press after the path has ended starts a new swipe, also from the same key pressed again
// through a macro that holds it: the held finger stays where its swipe ended.
TEST(SimpleSwipeMapper, SwipeThenHoldStartsANewSwipeAfterItsPathEnded) {
  SwipeRig r(R"("mode":"SwipeThenHold","start":{"x":10,"y":50},"end":{"x":12,"y":50},"duration":24)", "Sync");
  r.at(100, key("KEYCODE_S", true));
  r.at(200);
  EXPECT_EQ(r.engine->fingers().active_count(), 1);
  r.take();
  // The engine's routing never delivers a second press of a held key; the mapper is reached directly.
  const auto& entry = r.engine->mappers().front();
  mappers::key_down(entry, config::Shortcut{"KEYCODE_S", "", false, {}});
  r.at(300);
  EXPECT_EQ(r.engine->fingers().active_count(), 2);
  EXPECT_EQ(r.touches(), (Lines{"200: touch 1 1 3277 16384 2", "200: touch 1 0 3932 16384 2",
                                "200: touch 1 1 3604 16384 2", "208: touch 1 1 3932 16384 2"}));
  r.at(400, key("KEYCODE_S", false));
  EXPECT_EQ(r.engine->fingers().active_count(), 0);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::mappers
