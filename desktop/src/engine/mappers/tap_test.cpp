#include "engine/mappers/tap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <map>

#include "engine/testing/timeline.hpp"

namespace tovix_lib::runtime_engine::mappers {
namespace {

using testing::key;
using testing::scene;
using Lines = std::vector<std::string>;

// Loads one Tap at (0, 0) on KEYCODE_T with the given extra record keys.
void load_tap(testing::EngineRig& r, const std::string& record) {
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":0,"y":0},"shortcuts":[{"keyName":"KEYCODE_T"}],)" + record +
                "}]"));
}

// The touch reports of that Tap's key held from `down` to `up`, run until 2 s.
Lines hold(const std::string& record, double down, double up) {
  testing::EngineRig r;
  load_tap(r, record);
  r.at(down, key("KEYCODE_T", true));
  r.at(up, key("KEYCODE_T", false));
  r.at(2000);
  return r.touches();
}

TEST(TapMapper, EachModeOverTime) {
  struct Case {
    const char* record;
    double down, up;
    Lines expected;
  };
  const Case cases[] = {
      {R"("mode":"Sync")", 100, 150, {"100: touch 1 0 0 0 1", "150: touch 0 0 0 0 0"}},
      {R"("mode":"Interval","interval":100,"duration":30)",
       100,
       450,
       {"100: touch 1 0 0 0 1", "130: touch 0 0 0 0 0", "200: touch 1 0 0 0 1", "230: touch 0 0 0 0 0",
        "300: touch 1 0 0 0 1", "330: touch 0 0 0 0 0", "400: touch 1 0 0 0 1", "430: touch 0 0 0 0 0"}},
      // a tap longer than the interval takes a second slot; the first lift takes both
      {R"("mode":"Interval","interval":100,"duration":150)",
       100,
       210,
       {"100: touch 1 0 0 0 1", "200: touch 1 1 0 0 2", "200: touch 1 0 0 0 2", "250: touch 0 0 0 0 1",
        "250: touch 1 1 0 0 1", "250: touch 0 1 0 0 0"}},
      {R"("mode":"SingleOnDown","duration":50)", 100, 900, {"100: touch 1 0 0 0 1", "150: touch 0 0 0 0 0"}},
      {R"("mode":"Single","duration":50)", 100, 400, {"400: touch 1 0 0 0 1", "450: touch 0 0 0 0 0"}},
      {R"("mode":"Single","duration":50)", 100, 401, {}},
      {R"("mode":"Long","syncReleaseWhileLongPress":true)", 0, 1000, {"300: touch 1 0 0 0 1", "1000: touch 0 0 0 0 0"}},
      {R"("mode":"Long","syncReleaseWhileLongPress":true)", 0, 200, {}},
      {R"("mode":"Long","duration":40)", 0, 1000, {"300: touch 1 0 0 0 1", "340: touch 0 0 0 0 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(hold(c.record, c.down, c.up), c.expected) << c.record << " up " << c.up;
}

// The times each contact went down and came up, from report lines "t: touch tip contact x y count".
struct Touch {
  int contact;
  double down, up;
};
std::vector<Touch> lives(const Lines& lines) {
  std::vector<Touch> out;
  std::map<int, double> down;
  for (const auto& line : lines) {
    int t = 0, tip = 0, contact = 0;
    if (std::sscanf(line.c_str(), "%d: touch %d %d", &t, &tip, &contact) != 3) continue;
    if (tip == 1 && !down.contains(contact)) down[contact] = t;
    if (tip == 0 && down.contains(contact)) {
      out.push_back({contact, down[contact], static_cast<double>(t)});
      down.erase(contact);
    }
  }
  return out;
}

// Repeating taps with a duration as long as the interval or longer: every tap touches for a real time, each at
// most its duration, and the repeat holds no more than two fingers, so another control still gets one.
TEST(TapMapper, RepeatingTapsEachTouchAndLeaveFingersForOthers) {
  struct Case {
    double interval, duration;
    std::size_t most_fingers;
  };
  const Case cases[] = {{100, 100, 1}, {50, 100, 2}, {10, 10, 1}, {10, 100, 2}, {100, 30, 1}, {100, 150, 2}};
  for (const auto& c : cases) {
    testing::EngineRig r;
    r.at(0, scene(fmt::format(R"([{{"mappingType":"Tap","mode":"Interval","interval":{},"duration":{},
        "position":{{"x":0,"y":0}},"shortcuts":[{{"keyName":"KEYCODE_T"}}]}},
        {{"mappingType":"Tap","position":{{"x":50,"y":50}},"shortcuts":[{{"keyName":"KEYCODE_O"}}]}}])",
                              c.interval, c.duration)));
    std::size_t most = 0;
    r.at(0, key("KEYCODE_T", true));
    for (double t = 1; t < 1000; t += 1) {
      r.at(t);
      most = std::max<std::size_t>(most, r.engine->fingers().active_count());
    }
    r.at(1000, key("KEYCODE_O", true));
    EXPECT_EQ(std::count_if(r.engine->fingers().slots().begin(), r.engine->fingers().slots().end(),
                            [](const FingerSlot& s) { return s.active && s.owner == 2u; }),
              1)
        << c.interval << "/" << c.duration;
    r.at(1001, key("KEYCODE_O", false));
    r.at(1001, key("KEYCODE_T", false));
    r.at(2000);
    const auto taps = lives(r.touches());
    EXPECT_EQ(r.engine->fingers().active_count(), 0);
    EXPECT_GE(taps.size(), static_cast<std::size_t>(1000 / c.interval)) << c.interval << "/" << c.duration;
    for (const auto& tap : taps) {
      EXPECT_GT(tap.up, tap.down) << c.interval << "/" << c.duration << " contact " << tap.contact;
      EXPECT_LE(tap.up - tap.down, c.duration) << c.interval << "/" << c.duration;
    }
    EXPECT_LE(most, c.most_fingers) << c.interval << "/" << c.duration;
  }
}

// Two keys on one "Sync" Tap: one finger while either is held, lifted with the last.
TEST(TapMapper, TwoSyncKeysHoldOneFingerUntilTheLastIsUp) {
  testing::EngineRig r;
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":0,"y":0},
                     "shortcuts":[{"keyName":"KEYCODE_T"},{"keyName":"KEYCODE_Y"}]}])"));
  r.at(10, key("KEYCODE_T", true));
  r.at(20, key("KEYCODE_Y", true));
  r.at(30, key("KEYCODE_T", false));
  EXPECT_EQ(r.engine->fingers().active_count(), 1);
  r.at(40, key("KEYCODE_T", true));
  r.at(50, key("KEYCODE_Y", false));
  EXPECT_EQ(r.engine->fingers().active_count(), 1);
  r.at(60, key("KEYCODE_T", false));
  EXPECT_EQ(r.touches(), (Lines{"10: touch 1 0 0 0 1", "60: touch 0 0 0 0 0"}));
}

// Every mode of a Tap on two keys: pressed with T, held on with Y, T let go while Y is still down: the Tap goes on
// as if nothing came up, and the release of Y ends it.
TEST(TapMapper, TwoKeysHoldEveryModeUntilTheLastIsUp) {
  struct Case {
    const char* record;
    Lines expected;
  };
  const Case cases[] = {
      {R"("mode":"Sync")", {"10: touch 1 0 0 0 1", "500: touch 0 0 0 0 0"}},
      {R"("mode":"Interval","interval":200,"duration":20)",
       {"10: touch 1 0 0 0 1", "30: touch 0 0 0 0 0", "210: touch 1 0 0 0 1", "230: touch 0 0 0 0 0",
        "410: touch 1 0 0 0 1", "430: touch 0 0 0 0 0"}},
      // the press of Y starts the long press over, as any press does
      {R"("mode":"Long","syncReleaseWhileLongPress":true)", {"400: touch 1 0 0 0 1", "500: touch 0 0 0 0 0"}},
  };
  for (const auto& c : cases) {
    testing::EngineRig r;
    r.at(0, scene(std::string(R"([{"mappingType":"Tap","position":{"x":0,"y":0},
      "shortcuts":[{"keyName":"KEYCODE_T"},{"keyName":"KEYCODE_Y"}],)") +
                  c.record + "}]"));
    r.at(10, key("KEYCODE_T", true));
    r.at(100, key("KEYCODE_Y", true));
    r.at(400, key("KEYCODE_T", false));
    r.at(500, key("KEYCODE_Y", false));
    r.at(2000);
    EXPECT_EQ(r.touches(), c.expected) << c.record;
  }
}

// Repeating taps longer than their interval: each tap lasts its duration unless an earlier tap's lift or the
// two-finger cap takes it; the lift of a tap that is already up lifts nothing, so no tap is cut to a sliver.
TEST(TapMapper, ALiftOfATapAlreadyUpLiftsNothing) {
  testing::EngineRig r;
  load_tap(r, R"("mode":"Interval","interval":30,"duration":100)");
  r.at(0, key("KEYCODE_T", true));
  r.at(400, key("KEYCODE_T", false));
  r.at(1000);
  const auto taps = lives(r.touches());
  // until the key comes up each tap stays down until the tap after next goes down (60 ms); the last tap lasts its
  // 100 ms and its lift takes the one after it along
  std::vector<std::pair<double, double>> got, expected;
  for (const auto& t : taps) got.emplace_back(t.down, t.up);
  for (double t = 0; t < 360; t += 30) expected.emplace_back(t, t + 60);
  expected.emplace_back(360, 460);
  expected.emplace_back(390, 460);
  EXPECT_EQ(got, expected);
}

// Single taps of the modes that do not repeat keep the plain rule: a tap's lift takes every finger of its Tap, and
// no cap lifts an earlier tap or moves a later one to another slot.
TEST(TapMapper, SingleTapsLiftEveryFingerOfTheirTapWithTheFirstLift) {
  testing::EngineRig r;
  load_tap(r, R"("mode":"SingleOnDown","duration":300)");
  for (const double t : {100.0, 200.0, 300.0}) {
    r.at(t, key("KEYCODE_T", true));
    r.at(t + 10, key("KEYCODE_T", false));
  }
  r.at(1000);
  EXPECT_EQ(r.touches(),
            (Lines{"100: touch 1 0 0 0 1", "200: touch 1 1 0 0 2", "200: touch 1 0 0 0 2", "300: touch 1 2 0 0 3",
                   "300: touch 1 0 0 0 3", "300: touch 1 1 0 0 3", "400: touch 0 0 0 0 2", "400: touch 1 1 0 0 2",
                   "400: touch 1 2 0 0 2", "400: touch 0 1 0 0 1", "400: touch 1 2 0 0 1", "400: touch 0 2 0 0 0"}));
}

TEST(TapMapper, ASecondPressWhileRepeatingStartsNothingNew) {
  testing::EngineRig r;
  load_tap(r, R"("mode":"Interval","interval":100,"duration":10)");
  r.at(0, key("KEYCODE_T", true));
  r.at(50, key("KEYCODE_T", true));
  r.at(150, key("KEYCODE_T", false));
  r.at(500);
  EXPECT_EQ(r.touches(),
            (Lines{"0: touch 1 0 0 0 1", "10: touch 0 0 0 0 0", "100: touch 1 0 0 0 1", "110: touch 0 0 0 0 0"}));
}

TEST(TapMapper, PrimaryButtonActsOnlyInAimingMode) {
  testing::EngineRig r;
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":0,"y":0},"shortcut":{"keyName":"BUTTON_PRIMARY"},
                     "shortcuts":[{"keyName":"BUTTON_PRIMARY"}]}])"));
  r.at(10, key("BUTTON_PRIMARY", true, InputSource::mouse));
  r.at(20, key("BUTTON_PRIMARY", false, InputSource::mouse));
  EXPECT_EQ(r.touches(), Lines{});
}

TEST(TapMapper, RandomOffsetMovesEachTapByWholePixels) {
  // Draws 0 then 1: x − 0.5 % of 1000 px, y + 0.5 % of 2000 px.
  testing::EngineRig r({0.0, 1.0});
  r.at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":2000,"globalSettings":
    {"enableRandomOffset":true,"randomOffset":0.5},"config":{"scenes":[{"mappings":[{"mappingType":"Tap",
    "position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_T"}]}]}]}})")});
  r.at(10, key("KEYCODE_T", true));
  // (495, 1010) px → (49.5 %, 50.5 %)
  EXPECT_EQ(r.touches(), Lines{"10: touch 1 0 16220 16547 1"});
}

TEST(TapMapper, ResetLiftsAndStopsTheRepeating) {
  testing::EngineRig r;
  load_tap(r, R"("mode":"Interval","interval":100,"duration":500)");
  r.at(0, key("KEYCODE_T", true));
  r.at(50, command::Release{ReleaseScope::keyboard});
  r.at(1000);
  EXPECT_EQ(r.touches(), (Lines{"0: touch 1 0 0 0 1", "50: touch 0 0 0 0 0"}));
}

// The primary button held on a Tap or a swipe while aiming mode is on, and aiming mode left before its release:
// the release still ends what the press began.
TEST(TapMapper, APrimaryPressEndsWithItsReleaseWhenAimingEndsFirst) {
  const char* records[] = {
      R"("mappingType":"Tap")",
      R"("mappingType":"Tap","mode":"Interval","interval":50,"duration":10)",
      R"("mappingType":"SimpleSwipe","mode":"SwipeThenHold","start":{"x":10,"y":10},"end":{"x":20,"y":10},"duration":16)",
      R"("mappingType":"SimpleSwipe","mode":"HoldThenSwipe","start":{"x":10,"y":10},"end":{"x":20,"y":10},"duration":16)",
  };
  for (const char* record : records) {
    testing::EngineRig r;
    r.at(0,
         scene(std::string(R"([{"position":{"x":10,"y":10},"shortcuts":[{"keyName":"BUTTON_PRIMARY"}],)") + record +
               R"(},{"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}]}])"));
    r.at(10, key("KEYCODE_GRAVE", true));
    r.at(11, key("KEYCODE_GRAVE", false));  // aiming mode on
    r.at(20, key("BUTTON_PRIMARY", true, InputSource::mouse));
    r.at(30, key("KEYCODE_GRAVE", true));
    r.at(31, key("KEYCODE_GRAVE", false));  // off
    r.at(40, key("BUTTON_PRIMARY", false, InputSource::mouse));
    r.at(1000);
    EXPECT_EQ(r.engine->fingers().active_count(), 0) << record;
    EXPECT_EQ(r.engine->context().runtime->timer_count(), 0u) << record;
  }
}

// A long press that holds its finger until the release, and another key of the same Tap pressed meanwhile: the
// held finger is still lifted by a release.
TEST(TapMapper, ASecondKeyKeepsTheLongPressFingerToLift) {
  testing::EngineRig r;
  r.at(0, scene(R"([{"mappingType":"Tap","position":{"x":10,"y":10},
    "shortcuts":[{"keyName":"KEYCODE_T"},{"keyName":"KEYCODE_U"}],"mode":"Long","syncReleaseWhileLongPress":true}])"));
  r.at(10, key("KEYCODE_T", true));  // the long press puts the finger down at 310
  r.at(400, key("KEYCODE_U", true));
  r.at(450, key("KEYCODE_U", false));
  r.at(500, key("KEYCODE_T", false));
  r.at(1000);
  EXPECT_EQ(r.engine->fingers().active_count(), 0);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::mappers
