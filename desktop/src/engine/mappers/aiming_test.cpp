#include "engine/mappers/aiming.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/testing/timeline.hpp"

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
      {0.5, 0.5, 1, 0, {1, 0}},    // floor(0.5 + 0.5)
      {0.3, 0.3, 1, -1, {1, -1}},  // floor(0.8) = 0, raised to the motion's sign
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
  AimRig r("[" + aiming(R"("radius":10,"hasBoundary":true,"recenterMode":"Nonstop","sensitivity":{"x":1,"y":1})") +
           "]");
  r.at(30, command::Motion{0, 0});
  r.take();
  r.at(40, command::Motion{200, 0});  // beyond the limit: dragged out, and a second finger at the centre
  EXPECT_EQ(r.touches(),
            (Lines{"40: touch 1 0 22937 16384 1", "40: touch 1 1 16384 16384 2", "40: touch 1 0 22937 16384 2"}));
  r.at(50, command::Motion{1, 0});  // the first finger comes up; the second carries on
  EXPECT_EQ(r.touches(),
            (Lines{"50: touch 0 0 16416 16384 1", "50: touch 1 1 16384 16384 1", "50: touch 1 1 16416 16384 1"}));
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
  EXPECT_EQ(r.touches(),
            (Lines{"30: touch 1 0 16384 16384 1", "40: touch 1 0 16416 16384 1", "540: touch 0 0 16416 16384 0",
                   "1100: touch 1 0 16384 16384 1", "1100: touch 1 0 16416 16384 1"}));
}

TEST(AimingMapper, LeavingAimingModeLiftsAnnouncesAndQuietsMotion) {
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "]");
  r.at(30, command::Motion{0, 0});
  r.at(40, key("KEYCODE_GRAVE", true));
  r.at(50, key("KEYCODE_GRAVE", false));  // off
  r.at(52, key("KEYCODE_GRAVE", true));
  r.at(54, key("KEYCODE_GRAVE", false));  // on again
  r.at(56, command::Motion{1, 0});        // within 10 ms of leaving: ignored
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
  r.at(100, key("KEYCODE_ALT_LEFT", true));   // up now, down at (800, 400) px after 15 + 20 ms
  r.at(200, key("KEYCODE_ALT_LEFT", false));  // up now, back at the centre after 15 ms
  r.at(300);
  EXPECT_EQ(r.touches(),
            (Lines{"30: touch 1 0 16384 16384 1", "100: touch 0 0 16384 16384 0", "135: touch 1 0 26214 6553 1",
                   "200: touch 0 0 26214 6553 0", "215: touch 1 0 16384 16384 1"}));

  AimRig off("[" + aiming("") + "," + free_look + "]");
  off.at(20, key("KEYCODE_GRAVE", true));
  off.at(25, key("KEYCODE_GRAVE", false));  // aiming off again
  off.at(100, key("KEYCODE_ALT_LEFT", true));
  off.at(300);
  EXPECT_EQ(off.touches(), Lines{});
}

// A FreeLook on two keys keeps the FreeLook area while either is held, and returns with the last release; an
// Aiming key pair switches aiming mode only with the last release.
TEST(FreeLookMapper, TwoKeysHoldTheAreaUntilTheLastIsUp) {
  const std::string free_look = R"({"mappingType":"FreeLook","position":{"x":80,"y":20},"sensitivity":{"x":1,"y":1},
    "enterDelay":0,"exitDelay":0,"shortcuts":[{"keyName":"KEYCODE_ALT_LEFT"},{"keyName":"KEYCODE_ALT_RIGHT"}]})";
  AimRig r("[" + aiming("") + "," + free_look + "]");
  r.at(30, command::Motion{0, 0});
  r.at(100, key("KEYCODE_ALT_LEFT", true));
  r.at(150, key("KEYCODE_ALT_RIGHT", true));
  r.at(200, key("KEYCODE_ALT_LEFT", false));
  r.at(300, key("KEYCODE_ALT_RIGHT", false));
  r.at(400);
  EXPECT_EQ(r.touches(),
            (Lines{"30: touch 1 0 16384 16384 1", "100: touch 0 0 16384 16384 0", "115: touch 1 0 26214 6553 1",
                   "150: touch 0 0 26214 6553 0", "165: touch 1 0 26214 6553 1", "300: touch 0 0 26214 6553 0",
                   "315: touch 1 0 16384 16384 1"}));

  testing::EngineRig two;
  two.at(0, testing::scene(R"([{"mappingType":"Aiming","position":{"x":50,"y":50},
    "shortcuts":[{"keyName":"KEYCODE_GRAVE"},{"keyName":"KEYCODE_TAB"}]}])"));
  two.at(10, key("KEYCODE_GRAVE", true));
  two.at(20, key("KEYCODE_TAB", true));
  two.at(30, key("KEYCODE_GRAVE", false));
  EXPECT_FALSE(two.engine->aiming_flag());
  two.at(40, key("KEYCODE_TAB", false));
  EXPECT_TRUE(two.engine->aiming_flag());
}

const std::string kFreeLook = R"({"mappingType":"FreeLook","position":{"x":80,"y":20},"sensitivity":{"x":1,"y":1},
    "enterDelay":0,"exitDelay":0,"shortcuts":[{"keyName":"KEYCODE_ALT_LEFT"}]})";

void toggle_aiming(AimRig& r, double t) {
  r.at(t, key("KEYCODE_GRAVE", true));
  r.at(t + 1, key("KEYCODE_GRAVE", false));
}

// However the aiming finger went up (aiming mode left, auto-release, a FreeLook key), a re-centre under way is
// forgotten with it: the next motion in aiming mode moves the finger.
TEST(AimingMapper, EveryWayOutOfATouchEndsTheRecentre) {
  struct Case {
    const char* what;
    std::string extra;
    std::vector<std::pair<double, EngineCommand>> steps;
  };
  const std::string slow = R"("radius":10,"hasBoundary":true,"recenterDelay":100,"sensitivity":{"x":1,"y":1})";
  const Case cases[] = {
      {"aiming mode left during the re-centre delay",
       slow,
       {{40, command::Motion{200, 0}},
        {60, key("KEYCODE_GRAVE", true)},
        {61, key("KEYCODE_GRAVE", false)},
        {80, key("KEYCODE_GRAVE", true)},
        {81, key("KEYCODE_GRAVE", false)}}},
      {"an auto-release before the re-centre",
       slow + R"(,"autoRelease":true,"autoReleaseDelay":20)",
       {{35, command::Motion{1, 0}}, {40, command::Motion{200, 0}}}},
      {"a FreeLook press during the re-centre delay",
       slow,
       {{40, command::Motion{200, 0}}, {50, key("KEYCODE_ALT_LEFT", true)}}},
  };
  for (const auto& c : cases) {
    AimRig r("[" + aiming(c.extra) + "," + kFreeLook + "]");
    r.at(30, command::Motion{0, 0});
    for (const auto& [t, command] : c.steps) r.at(t, command);
    r.at(300, command::Motion{0, 0});
    const Point before = r.aiming().finger_pos();
    r.at(310, command::Motion{5, 0});
    EXPECT_EQ(r.aiming().finger_pos(), (Point{before.first + 5, before.second})) << c.what;
    EXPECT_EQ(r.engine->fingers().active_count(), 1) << c.what;
  }
}

// "Nonstop": aiming mode left while a replacement finger waits. Coming back, the new touch stays down, and the
// slot the old replacement had, which a Tap holds by then, stays the Tap's.
TEST(AimingMapper, ANonstopReplacementDoesNotOutliveItsTouch) {
  const std::string taps = R"({"mappingType":"Tap","position":{"x":10,"y":10},"shortcuts":[{"keyName":"KEYCODE_Q"}]},
    {"mappingType":"Tap","position":{"x":20,"y":10},"shortcuts":[{"keyName":"KEYCODE_E"}]})";
  AimRig r("[" + aiming(R"("radius":10,"hasBoundary":true,"recenterMode":"Nonstop","sensitivity":{"x":1,"y":1})") +
           "," + taps + "]");
  r.at(30, command::Motion{0, 0});
  r.at(40, command::Motion{200, 0});  // the replacement goes down in slot 1
  toggle_aiming(r, 50);               // both fingers up
  toggle_aiming(r, 70);
  r.at(100, command::Motion{0, 0});
  EXPECT_EQ(r.engine->fingers().active_count(), 1);  // the new touch stays
  r.at(110, key("KEYCODE_Q", true));
  r.at(120, key("KEYCODE_E", true));
  r.at(130, command::Motion{200, 0});
  r.at(140, command::Motion{1, 0});
  const auto& slots = r.engine->fingers().slots();
  std::vector<std::uint64_t> owners;
  for (const auto& s : slots)
    if (s.active) owners.push_back(*s.owner);
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<std::uint64_t>{1, 2, 3}));  // one aiming finger and both taps
}

// Aim mode starts from its own geometry, whatever FreeLook was doing when it ended.
TEST(AimingMapper, LeavingAimingModeEndsTheFreeLookArea) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, EngineCommand>> steps;
  };
  const Case cases[] = {
      {"FreeLook held", {{100, key("KEYCODE_ALT_LEFT", true)}}},
      {"FreeLook released just before", {{100, key("KEYCODE_ALT_LEFT", true)}, {200, key("KEYCODE_ALT_LEFT", false)}}},
  };
  for (const auto& c : cases) {
    AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "," + kFreeLook + "]");
    r.at(30, command::Motion{0, 0});
    for (const auto& [t, command] : c.steps) r.at(t, command);
    toggle_aiming(r, 205);
    toggle_aiming(r, 220);
    r.at(400);
    r.take();
    r.at(500, command::Motion{0, 0});
    EXPECT_EQ(r.touches(), Lines{"500: touch 1 0 16384 16384 1"}) << c.what;
  }
}

TEST(AimingMapper, OneFingerWhenFreeLookComesBeforeTheFirstMotion) {
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "," + kFreeLook + "]");
  r.at(20, key("KEYCODE_ALT_LEFT", true));  // down at the FreeLook centre at 35
  r.at(50, command::Motion{1, 0});
  EXPECT_EQ(r.touches(), (Lines{"35: touch 1 0 26214 6553 1", "50: touch 1 0 26246 6553 1"}));
  EXPECT_EQ(r.engine->fingers().active_count(), 1);

  // A motion during the 15 ms switch puts nothing down: the finger goes down at the FreeLook centre alone.
  AimRig during("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "," + kFreeLook + "]");
  during.at(20, key("KEYCODE_ALT_LEFT", true));
  during.at(25, command::Motion{1, 0});
  during.at(100);
  EXPECT_EQ(during.touches(), (Lines{"35: touch 1 0 26214 6553 1"}));
}

// A release command while the finger waits to go back down after a FreeLook key leaves aiming alive.
TEST(AimingMapper, AReleaseDuringTheFreeLookExitDelayKeepsAimingAlive) {
  const std::string slow_exit = R"({"mappingType":"FreeLook","position":{"x":80,"y":20},"sensitivity":{"x":1,"y":1},
    "enterDelay":0,"exitDelay":50,"shortcuts":[{"keyName":"KEYCODE_ALT_LEFT"}]})";
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "," + slow_exit + "]");
  r.at(30, command::Motion{0, 0});
  r.at(100, key("KEYCODE_ALT_LEFT", true));
  r.at(200, key("KEYCODE_ALT_LEFT", false));  // back at the centre at 265
  r.at(230, command::Release{ReleaseScope::mouse});
  r.take();
  r.at(300, command::Motion{1, 0});
  EXPECT_EQ(r.touches(), (Lines{"300: touch 1 0 16384 16384 1", "300: touch 1 0 16416 16384 1"}));
}

// With no boundary the screen's edge acts as one: the finger stays on the screen and the turn goes on.
TEST(AimingMapper, WithoutABoundaryTheScreenEdgeRecenters) {
  for (const char* mode : {"Default", "Nonstop", "Stop"}) {
    AimRig r("[" + aiming(fmt::format(R"("recenterMode":"{}","sensitivity":{{"x":1,"y":1}})", mode)) + "]");
    r.at(30, command::Motion{0, 0});
    for (int i = 0; i < 100; ++i) r.at(40 + 10 * i, command::Motion{10, 0});
    std::uint32_t widest = 0;
    for (const auto& line : r.touches())
      widest = std::max<std::uint32_t>(widest, std::stoul(line.substr(line.find("touch ") + 10)));
    EXPECT_LT(widest, kHidMax) << mode;
    EXPECT_LE(r.aiming().finger_pos().first, 1000) << mode;
    if (std::string(mode) != "Stop") {
      EXPECT_LT(r.aiming().finger_pos().first, 980) << mode;
    }
  }
}

// Equal moves in opposite directions cancel, whatever the sensitivity.
TEST(AimingMapper, BackAndForthEndsWhereItStarted) {
  struct Case {
    double sensitivity, d;
  };
  const Case cases[] = {{0.5, 3}, {1.5, 1}, {2.5, 1}, {0.3, 1}, {0.5, 1}, {1, 7}, {0.25, 2}};
  for (const auto& c : cases) {
    AimRig r("[" + aiming(fmt::format(R"("sensitivity":{{"x":{0},"y":{0}}})", c.sensitivity)) + "]");
    r.at(30, command::Motion{0, 0});
    for (int i = 0; i < 20; ++i) {
      r.at(40 + 20 * i, command::Motion{c.d, -c.d});
      r.at(50 + 20 * i, command::Motion{-c.d, c.d});
    }
    EXPECT_EQ(r.aiming().finger_pos(), (Point{500, 1000})) << c.sensitivity << " " << c.d;
  }
}

// The capture sums the motion of each flush, so the way back rarely mirrors the way out; what each step rounds
// away is carried, so moves whose counts sum to zero end within a pixel of where they started.
TEST(AimingMapper, MovesThatSumToZeroEndWhereTheyStarted) {
  struct Case {
    double sensitivity;
    std::vector<double> round;  // counts summing to zero, repeated
  };
  const Case cases[] = {{0.5, {1, 1, -2}},        {0.3, {1, 1, 1, -3}},  {0.3, {-3, 1, 1, 1}},
                        {1.5, {1, 1, -2}},        {0.7, {2, -1, 3, -4}}, {2.5, {-1, 3, -2}},
                        {0.25, {1, 1, 1, 1, -4}}, {1, {5, -2, -3}},      {0.1, {7, -1, -1, -1, -1, -1, -1, -1}}};
  for (const auto& c : cases) {
    AimRig r("[" + aiming(fmt::format(R"("sensitivity":{{"x":{0},"y":{0}}})", c.sensitivity)) + "]");
    r.at(30, command::Motion{0, 0});
    const Point start = r.aiming().finger_pos();
    double t = 40;
    for (int i = 0; i < 10; ++i) {
      for (const double d : c.round) r.at(t += 1, command::Motion{d, -d});
      const Point p = r.aiming().finger_pos();
      EXPECT_LE(std::abs(p.first - start.first), 1) << c.sensitivity << " round " << i;
      EXPECT_LE(std::abs(p.second - start.second), 1) << c.sensitivity << " round " << i;
    }
  }
}

// Decimal sensitivities leave float noise in what is carried (0.3 - 0.6 + 0.3 is not quite 0, 1.4 + 2.1 not quite
// 2.5): the finger still ends where the exact sums put it, to the nearest pixel, halves up.
TEST(AimingMapper, StepsRoundTheExactAimNotItsFloatNoise) {
  struct Case {
    double sensitivity;
    std::vector<double> counts;
    Point moved;  // by the counts on x and their opposites on y, where halves round up too
  };
  const Case cases[] = {{0.3, {1, -2, 1}, {0, 0}},
                        {0.7, {2, 3}, {4, -3}},
                        {0.2, {2, 3}, {1, -1}},
                        {0.4, {1, 2, 2}, {2, -2}},
                        {0.1, {2, -1, -1}, {0, 0}}};
  for (const auto& c : cases) {
    AimRig r("[" + aiming(fmt::format(R"("sensitivity":{{"x":{0},"y":{0}}})", c.sensitivity)) + "]");
    r.at(30, command::Motion{0, 0});
    double t = 40;
    for (const double d : c.counts) r.at(t += 1, command::Motion{d, -d});
    EXPECT_EQ(r.aiming().finger_pos(), (Point{500 + c.moved.first, 1000 + c.moved.second})) << c.sensitivity;
  }
}

// Two Aiming mappers: aiming mode on through the first, a FreeLook key reaches the second (the last one built holds
// the hooks); the second, whose own mode is off, puts no finger down that nothing would lift.
TEST(AimingMapper, AFreeLookKeyMovesNoFingerOfAnAimingMapperThatIsOff) {
  const std::string second =
      R"({"mappingType":"Aiming","position":{"x":20,"y":20},"shortcuts":[{"keyName":"KEYCODE_B"}]})";
  AimRig r("[" + aiming(R"("sensitivity":{"x":1,"y":1})") + "," + second + "," + kFreeLook + "]");
  r.at(100, key("KEYCODE_ALT_LEFT", true));
  r.at(200, key("KEYCODE_ALT_LEFT", false));
  r.at(400);
  EXPECT_EQ(r.touches(), Lines{});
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
