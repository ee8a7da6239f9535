#include "engine/mappers/aiming.hpp"

#include <gtest/gtest.h>

#include "engine/test_engine.hpp"

namespace tovix_lib::runtime_engine::mappers {
namespace {

using testing::key;
using Lines = std::vector<std::string>;

// A 1000 x 2000 screen (short side 1000) unless told otherwise, with the given mappings; aiming mode is switched
// on at t = 10.
struct AimRig : testing::EngineRig {
  explicit AimRig(const std::string& mappings, int width = 1000, int height = 2000) {
    at(0, command::Load{testing::payload(fmt::format(R"({{"deviceWidth":{},"deviceHeight":{},"config":{{"scenes":)"
                                                     R"([{{"name":"A","mappings":{}}}]}}}})",
                                                     width, height, mappings))});
    at(5, key("KEYCODE_GRAVE", true));
    at(10, key("KEYCODE_GRAVE", false));
    take();
  }
  AimingMapper& aiming() {
    for (const auto& e : engine->mappers())
      if (auto* a = std::get_if<std::shared_ptr<AimingMapper>>(&e.mapper)) return **a;
    throw std::logic_error("no Aiming mapper");
  }
};

std::string aiming(const std::string& extra) {
  return R"({"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}])" +
         (extra.empty() ? "" : "," + extra) + "}";
}

TEST(AimingMapper, MotionStepsBySensitivity) {
  struct Case {
    double sx, sy, dx, dy;
    Point moved;
  };
  const Case cases[] = {
      {0.5, 0.5, 1, 0, {1, 0}},   // floor(0.5 + 0.5)
      {0.3, 0.3, 1, -1, {1, -1}}, // floor(0.8) = 0, raised to the motion's sign
      {2, 2, 3, -2, {6, -4}},
      {1, 1, 0, 0, {0, 0}},
  };
  for (const auto& c : cases) {
    AimRig r("[" + aiming(fmt::format(R"("sensitivity":{{"x":{},"y":{}}})", c.sx, c.sy)) + "]");
    r.at(30, command::Motion{0, 0});  // the first motion touches down at the centre
    r.at(40, command::Motion{c.dx, c.dy});
    EXPECT_EQ(r.aiming().finger_pos(), (Point{500 + c.moved.first, 1000 + c.moved.second})) << c.sx << " " << c.dx;
  }
}

TEST(AimingMapper, StopHoldsTheFingerAtTheLimit) {
  struct Case {
    int width, height;
    Point held;
  };
  const Case cases[] = {
      {1000, 2000, {798, 1000}},  // 500 + 300 − 2
      {30, 2000, {15, 1000}},     // narrower than both edge margins: only the middle is left
      {40, 2000, {20, 1000}},
  };
  for (const auto& c : cases) {
    AimRig r("[" + aiming(R"("radius":30,"hasBoundary":true,"recenterMode":"Stop","sensitivity":{"x":1,"y":1})") + "]",
             c.width, c.height);
    r.at(30, command::Motion{0, 0});
    for (int i = 0; i < 40; ++i) r.at(40 + i, command::Motion{10, 0});
    EXPECT_EQ(r.aiming().finger_pos(), c.held) << c.width;
  }
}

TEST(AimingMapper, NonstopPutsASecondFingerAtTheCentreAndLiftsTheFirstAtTheNextMotion) {
  AimRig r("[" + aiming(R"("radius":10,"hasBoundary":true,"recenterMode":"Nonstop","sensitivity":{"x":1,"y":1})") + "]");
  r.at(30, command::Motion{0, 0});
  r.take();
  r.at(40, command::Motion{200, 0});  // beyond the limit: dragged out, and a second finger at the centre
  EXPECT_EQ(r.touches(), (Lines{"40: touch 1 0 22937 16384 1", "40: touch 1 1 16384 16384 2", "40: touch 1 0 22937 16384 2"}));
  r.at(50, command::Motion{1, 0});  // the first finger comes up; the second carries on
  EXPECT_EQ(r.touches(), (Lines{"50: touch 0 0 16416 16384 1", "50: touch 1 1 16384 16384 1",
                                "50: touch 1 1 16416 16384 1"}));
}

TEST(AimingMapper, DefaultRecentersWithinTheSameMotion) {
  AimRig r("[" + aiming(R"("radius":10,"hasBoundary":true,"sensitivity":{"x":1,"y":1})") + "]");
  r.at(30, command::Motion{0, 0});
  r.take();
  r.at(40, command::Motion{200, 0});  // beyond the 100 px limit
  EXPECT_EQ(r.touches(), (Lines{"40: touch 0 0 16384 16384 0", "40: touch 1 0 16384 16384 1"}));
  EXPECT_EQ(r.aiming().finger_pos(), (Point{500, 1000}));
}

TEST(AimingMapper, AutoReleaseLiftsAfterAQuietSpell) {
  AimRig r("[" + aiming(R"("autoRelease":true,"autoReleaseDelay":500,"sensitivity":{"x":1,"y":1})") + "]");
  r.at(30, command::Motion{0, 0});
  r.at(40, command::Motion{1, 0});  // arms the release
  r.at(1000);
  r.at(1100, command::Motion{1, 0});  // touches down again at the centre
  EXPECT_EQ(r.touches(), (Lines{"30: touch 1 0 16384 16384 1", "40: touch 1 0 16416 16384 1",
                                "540: touch 0 0 16416 16384 0", "1100: touch 1 0 16384 16384 1",
                                "1100: touch 1 0 16416 16384 1"}));
}

TEST(AimingMapper, LeavingAimingModeLiftsAnnouncesAndQuietsMotion) {
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "]");
  r.at(30, command::Motion{0, 0});
  r.at(40, key("KEYCODE_GRAVE", true));
  r.at(50, key("KEYCODE_GRAVE", false));  // off
  r.at(52, key("KEYCODE_GRAVE", true));
  r.at(54, key("KEYCODE_GRAVE", false));  // on again
  r.at(56, command::Motion{1, 0});       // within 10 ms of leaving: ignored
  r.at(70, command::Motion{1, 0});
  EXPECT_EQ(r.take(), (testing::Timeline{{30, "touch 1 0 16384 16384 1"},
                                         {30, testing::kTouchOn},
                                         {50, "touch 0 0 16384 16384 0"},
                                         {50, testing::kTouchOff},
                                         {50, "mapping tovix://engine-aiming false"},
                                         {54, "mapping tovix://engine-aiming true"},
                                         {70, "touch 1 0 16384 16384 1"},
                                         {70, testing::kTouchOn},
                                         {70, "touch 1 0 16416 16384 1"}}));
}

TEST(FreeLookMapper, BorrowsTheAimingFingerWhileHeld) {
  const std::string free_look = R"({"mappingType":"FreeLook","position":{"x":80,"y":20},"sensitivity":{"x":1,"y":1},
    "enterDelay":20,"exitDelay":0,"shortcuts":[{"keyName":"KEYCODE_ALT_LEFT"}]})";
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "," + free_look + "]");
  r.at(30, command::Motion{0, 0});
  r.at(100, key("KEYCODE_ALT_LEFT", true));  // up now, down at (800, 400) px after 15 + 20 ms
  r.at(200, key("KEYCODE_ALT_LEFT", false));  // up now, back at the centre after 15 ms
  r.at(300);
  EXPECT_EQ(r.touches(), (Lines{"30: touch 1 0 16384 16384 1", "100: touch 0 0 16384 16384 0",
                                "135: touch 1 0 26214 6553 1", "200: touch 0 0 26214 6553 0",
                                "215: touch 1 0 16384 16384 1"}));

  AimRig off("[" + aiming("") + "," + free_look + "]");
  off.at(20, key("KEYCODE_GRAVE", true));
  off.at(25, key("KEYCODE_GRAVE", false));  // aiming off again
  off.at(100, key("KEYCODE_ALT_LEFT", true));
  off.at(300);
  EXPECT_EQ(off.touches(), Lines{});
}

TEST(AimingMapper, ResetKeepsAimingModeOn) {
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "]");
  r.at(30, command::Motion{0, 0});
  r.at(40, command::Release{ReleaseScope::mouse});
  EXPECT_TRUE(r.aiming().aiming_on());
  r.at(50, command::Motion{1, 0});
  EXPECT_EQ(r.touches(), (Lines{"30: touch 1 0 16384 16384 1", "40: touch 0 0 16384 16384 0",
                                "50: touch 1 0 16384 16384 1", "50: touch 1 0 16416 16384 1"}));
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::mappers
