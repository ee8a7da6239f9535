#include "engine/mappers/dpad.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/testing/timeline.hpp"

namespace tovix_lib::runtime_engine::mappers {
namespace {

using testing::key;
using Lines = std::vector<std::string>;

// A 1000 x 2000 screen (short side 1000) with one Dpad on W/S/A/D at (50 %, 75 %): centre (500, 1500) px, radius
// 10 % = 100 px, a tick every 10 ms unless the record says otherwise.
struct DpadRig : testing::EngineRig {
  explicit DpadRig(const std::string& extra, std::vector<double> random = {0.5}) : EngineRig(std::move(random)) {
    // Record keys the case does not give itself.
    std::string record = extra;
    const auto fill = [&](const char* name, const char* json) {
      if (extra.find(std::string("\"") + name + "\"") != std::string::npos) return;
      record += std::string(record.empty() ? "" : ",") + "\"" + name + "\":" + json;
    };
    fill("position", R"({"x":50,"y":75})");
    fill("radius", "10");
    fill("frequency", "100");
    fill("up", R"({"keyName":"KEYCODE_W"})");
    at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":2000,"config":{"scenes":[{"mappings":[
      {"mappingType":"Dpad","down":{"keyName":"KEYCODE_S"},"left":{"keyName":"KEYCODE_A"},
       "right":{"keyName":"KEYCODE_D"},
       "shortcuts":[{"keyName":"KEYCODE_W"},{"keyName":"KEYCODE_S"},{"keyName":"KEYCODE_A"},{"keyName":"KEYCODE_D"},
                    {"keyName":"KEYCODE_SHIFT_LEFT"}],)" +
                                         record + "}]}]}}")});
  }
  // The touch reports that changed something: a tick that finds the finger at its target repeats the last one.
  Lines changes() {
    Lines out;
    std::string last;
    for (const auto& line : touches()) {
      const std::string report = line.substr(line.find(':'));
      if (report != last) out.push_back(line);
      last = report;
    }
    return out;
  }
  DpadMapper& dpad() { return *std::get<std::shared_ptr<DpadMapper>>(engine->mappers().at(0).mapper); }
  std::shared_ptr<DpadMapper> dpad_ref() {
    return std::get<std::shared_ptr<DpadMapper>>(engine->mappers().at(0).mapper);
  }
  void press(double t, const char* name) { at(t, key(name, true)); }
  void lift(double t, const char* name) { at(t, key(name, false)); }
};

TEST(DpadMovement, TargetFromTheHeldDirections) {
  struct Case {
    const char* extra;
    std::vector<const char*> held;  // pressed in this order, all still held
    PixelPoint target;
  };
  const Case cases[] = {
      {"", {"KEYCODE_D"}, {600, 1500}},
      {R"("angle":45)", {"KEYCODE_D", "KEYCODE_W"}, {570, 1430}},               // trunc(cos 45° × 100) = 70
      {R"("angle":45)", {"KEYCODE_W", "KEYCODE_A", "KEYCODE_S"}, {430, 1430}},  // down, left, and up again: up-left
      {"", {"KEYCODE_D", "KEYCODE_A"}, {400, 1500}},                            // the newer of two opposites wins
      {R"("position":{"x":1,"y":99.5})", {"KEYCODE_A"}, {20, 1980}},            // 20 px from the edges
      {R"("up":{"keyName":"KEYCODE_A"})", {"KEYCODE_A"}, {500, 1400}},          // bound as up and left: up
  };
  for (const auto& c : cases) {
    DpadRig r(c.extra);
    double t = 100;
    for (const char* name : c.held) r.press(t += 10, name);
    EXPECT_EQ(r.dpad().target(), c.target) << c.extra << " " << c.held.size();
  }

  DpadRig back(R"("angle":45)");
  back.press(100, "KEYCODE_D");
  back.press(110, "KEYCODE_W");
  back.lift(120, "KEYCODE_W");
  EXPECT_EQ(back.dpad().target(), (PixelPoint{600, 1500}));  // back towards the right
  back.lift(130, "KEYCODE_S");                               // never pressed: only retargets
  EXPECT_EQ(back.dpad().target(), (PixelPoint{600, 1500}));
}

TEST(DpadMapper, TouchReleaseDelayAndTheRetouchGap) {
  // A minimum step beyond the radius jumps straight to the target on the first tick.
  DpadRig r(R"("minStepSize":1000,"maxStepSize":1000,"releaseDelay":100)");
  r.press(100, "KEYCODE_D");
  r.lift(200, "KEYCODE_D");   // lifted at 300
  r.press(330, "KEYCODE_D");  // 30 ms after the lift: down at 350
  r.lift(400, "KEYCODE_D");
  r.press(460, "KEYCODE_W");  // within the release delay: the finger stays and turns
  r.at(700);
  EXPECT_EQ(r.changes(),
            (Lines{"100: touch 1 0 16384 24575 1", "100: touch 1 0 19660 24575 1", "300: touch 0 0 19660 24575 0",
                   "350: touch 1 0 16384 24575 1", "350: touch 1 0 19660 24575 1", "460: touch 1 0 16384 22937 1"}));
}

TEST(DpadMapper, TheFirstTicksMoveOnePixel) {
  DpadRig r(R"("minStepSize":1,"maxStepSize":40)");
  r.press(100, "KEYCODE_D");
  std::vector<double> xs;
  for (double t = 100; t <= 150; t += 10) {
    r.at(t);
    xs.push_back(r.dpad().current().x);
  }
  EXPECT_EQ(xs, (std::vector<double>{501, 502, 542, 582, 600, 600}));

  DpadRig still(R"("minStepSize":0,"maxStepSize":0)");
  still.press(100, "KEYCODE_D");
  still.at(200);
  EXPECT_EQ(still.dpad().current(), (PixelPoint{500, 1500}));
}

// A direction pressed and let go inside the 50 ms gap after a lift (the second tap of a quick double tap): the
// delayed start still moves the stick, to the direction's target for a tick at least, and lifts after the release
// delay; nothing is left down.
TEST(DpadMapper, ABriefPressInTheRetouchGapMovesAsAPressOfItsLength) {
  // At frequency 0 the stick ticks once at its touch-down and never again; the brief press still ends and lifts.
  for (const char* record :
       {R"("minStepSize":1,"maxStepSize":1)", R"("minStepSize":1,"maxStepSize":1,"frequency":0)"}) {
    DpadRig r(record);
    r.press(100, "KEYCODE_D");
    r.lift(110, "KEYCODE_D");   // lifted at once (no release delay)
    r.press(130, "KEYCODE_D");  // 20 ms after the lift: the start waits until 160
    r.lift(140, "KEYCODE_D");
    r.at(5000);
    // The second press moves as the first did: one tick, lifted at the end of its 10 ms.
    EXPECT_EQ(r.changes(),
              (Lines{"100: touch 1 0 16384 24575 1", "100: touch 1 0 16416 24575 1", "110: touch 0 0 16416 24575 0",
                     "160: touch 1 0 16384 24575 1", "160: touch 1 0 16416 24575 1", "170: touch 0 0 16416 24575 0"}))
        << record;
    EXPECT_FALSE(r.dpad().active());
    EXPECT_EQ(r.engine->context().runtime->timer_count(), 0u);
  }

  DpadRig slow(R"("minStepSize":1000,"maxStepSize":1000,"releaseDelay":100)");
  slow.press(10, "KEYCODE_W");  // within 50 ms of engine start: waits for the gap
  slow.lift(30, "KEYCODE_W");
  slow.at(500);
  EXPECT_EQ(slow.changes(),
            (Lines{"50: touch 1 0 16384 24575 1", "50: touch 1 0 16384 22937 1", "170: touch 0 0 16384 22937 0"}));
}

TEST(DpadMovement, HumanLikeRampsFromRestAndFromHalfSpeed) {
  // Draws of 0.5: curve 2, amplitude 20, no pixel noise. 300 px to the right, steps 10 to 40.
  DpadRig r(R"("radius":30,"minStepSize":10,"maxStepSize":40,"enableHumanLikeMovement":true)");
  r.press(100, "KEYCODE_D");
  const auto& from_rest = r.dpad().path();
  ASSERT_EQ(from_rest.size(), 10u);  // 10, 17.5, 25, 32.5, 40, then 4 × 40, then 15
  EXPECT_EQ(from_rest.front().x, 510);
  EXPECT_EQ(from_rest.back(), (PixelPoint{800, 1500}));
  r.at(300);
  EXPECT_EQ(r.dpad().current(), (PixelPoint{800, 1500}));

  r.press(310, "KEYCODE_A");  // 600 px back, already moving: 25, 28.75, 32.5, 36.25, 40, 10 × 40, 37.5
  const auto& moving = r.dpad().path();
  ASSERT_EQ(moving.size(), 16u);
  EXPECT_EQ(moving.front().x, 775);
  EXPECT_EQ(moving.back(), (PixelPoint{200, 1500}));
}

TEST(DpadMovement, JitterWandersInPathsOfOnePeriod) {
  DpadRig r(R"("radius":30,"enableHumanLikeMovement":true,"enableJitter":true,"jitterAmplitude":2,
               "jitterPeriodMs":60)");
  r.press(100, "KEYCODE_D");
  r.at(300);  // the planned path is used up; jitter paths of 60 / 10 = 6 ticks follow
  EXPECT_EQ(r.dpad().path().size(), 6u);
  const PixelPoint end = r.dpad().path().back();
  EXPECT_NEAR(end.x, 800, 3);  // sideways of a horizontal move means along y
  EXPECT_NEAR(end.y, 1500, 3);
}

// Templates are outside input: whatever step sizes and jitter period a record holds, a planned path stays within
// its cap of points (planning it is the costliest thing one event does to a Dpad).
TEST(DpadMovement, NoRecordPlansMoreThanTheCap) {
  const char* records[] = {
      R"("radius":50,"minStepSize":0.0001,"maxStepSize":0.0001,"enableHumanLikeMovement":true)",
      R"("radius":50,"minStepSize":1e-300,"maxStepSize":1e-300,"enableHumanLikeMovement":true,"enableJitter":true)",
      R"("radius":30,"frequency":60,"enableHumanLikeMovement":true,"enableJitter":true,"jitterPeriodMs":1e8)",
      R"("radius":30,"frequency":1e9,"enableHumanLikeMovement":true,"enableJitter":true,"jitterPeriodMs":1e300)",
  };
  for (const char* record : records) {
    DpadRig r(record);
    std::size_t longest = 0;
    r.press(100, "KEYCODE_D");
    for (double t = 100; t <= 400; t += 10) {
      r.at(t);
      longest = std::max(longest, r.dpad().path().size());
    }
    r.press(410, "KEYCODE_A");
    longest = std::max(longest, r.dpad().path().size());
    EXPECT_LE(longest, kDpadMaxPathPoints) << record;
    r.at(1000);
    EXPECT_NE(r.dpad().current(), (PixelPoint{500, 1500})) << record;  // and the finger still gets somewhere
  }
}

// A negative step size does not walk the finger away from its target.
TEST(DpadMovement, NegativeStepsStayBetweenTheCentreAndTheTarget) {
  DpadRig r(R"("minStepSize":-5,"maxStepSize":-50)");
  r.press(100, "KEYCODE_D");
  for (double t = 100; t <= 500; t += 10) {
    r.at(t);
    EXPECT_GE(r.dpad().current().x, 500) << t;
    EXPECT_LE(r.dpad().current().x, 600) << t;
  }
}

// With nothing to wander around (the radius key brings the radius to 0), the finger rests at the centre rather
// than going back along the path it came by.
TEST(DpadMovement, JitterWithNothingToWanderAroundRests) {
  DpadRig r(R"("enableHumanLikeMovement":true,"enableJitter":true,"jitterAmplitude":2,"jitterPeriodMs":100,
               "minStepSize":10,"maxStepSize":40,"enableRadiusChange":true,"holdToChangeRadius":true,
               "radiusOffsetValue":-10,"changeRadiusShortcut":{"keyName":"KEYCODE_SHIFT_LEFT"})");
  r.press(0, "KEYCODE_D");
  r.at(300);
  r.press(300, "KEYCODE_SHIFT_LEFT");
  r.at(400);
  r.take();
  r.at(800);
  const Lines after = r.touches();
  EXPECT_FALSE(after.empty());
  for (const auto& line : after) EXPECT_TRUE(line.ends_with(": touch 1 0 16384 24575 1")) << line;
}

TEST(DpadMapper, RadiusChangeHeldOrToggledAndWhatResetAndDisposeKeep) {
  DpadRig hold(R"("enableRadiusChange":true,"holdToChangeRadius":true,"radiusOffsetValue":5,
                  "changeRadiusShortcut":{"keyName":"KEYCODE_SHIFT_LEFT"})");
  hold.press(100, "KEYCODE_D");
  hold.press(110, "KEYCODE_SHIFT_LEFT");
  EXPECT_EQ(hold.dpad().radius_now(), 150);
  EXPECT_EQ(hold.dpad().target(), (PixelPoint{650, 1500}));
  hold.lift(120, "KEYCODE_SHIFT_LEFT");
  EXPECT_EQ(hold.dpad().radius_now(), 100);

  DpadRig toggle(R"("enableRadiusChange":true,"radiusOffsetValue":5,
                    "changeRadiusShortcut":{"keyName":"KEYCODE_SHIFT_LEFT"})");
  toggle.press(100, "KEYCODE_SHIFT_LEFT");
  toggle.lift(110, "KEYCODE_SHIFT_LEFT");
  EXPECT_EQ(toggle.dpad().radius_now(), 150);
  toggle.at(120, command::Release{ReleaseScope::keyboard});
  EXPECT_EQ(toggle.dpad().radius_now(), 150);  // a reset keeps the change
  toggle.press(130, "KEYCODE_SHIFT_LEFT");
  EXPECT_EQ(toggle.dpad().radius_now(), 100);
  toggle.press(140, "KEYCODE_SHIFT_LEFT");
  const auto kept = toggle.dpad_ref();
  toggle.at(150, command::Load{testing::payload("{}")});
  EXPECT_EQ(kept->radius_now(), 100);  // disposal undoes it
}

TEST(DpadMapper, ResetAndUnloadLiftTheFinger) {
  DpadRig r(R"("minStepSize":1000,"maxStepSize":1000)");
  r.press(100, "KEYCODE_D");
  r.at(150, command::Release{ReleaseScope::keyboard});
  r.press(300, "KEYCODE_D");
  r.at(350, command::Load{testing::payload("{}")});
  r.at(500);
  EXPECT_EQ(r.changes(),
            (Lines{"100: touch 1 0 16384 24575 1", "100: touch 1 0 19660 24575 1", "150: touch 0 0 19660 24575 0",
                   "300: touch 1 0 16384 24575 1", "300: touch 1 0 19660 24575 1", "350: touch 0 0 19660 24575 0"}));
}

// The page releases everything on pause and on rotation while the radius key may be held; its release then never
// reaches the Dpad. However often that happens, the radius is the base radius plus one step while the key is held.
TEST(DpadMapper, AReleaseOfEverythingLetsGoOfTheHeldRadiusKey) {
  DpadRig r(R"("enableRadiusChange":true,"holdToChangeRadius":true,"radiusOffsetValue":10,
               "changeRadiusShortcut":{"keyName":"KEYCODE_SHIFT_LEFT"})");
  auto& dpad = *std::get<std::shared_ptr<DpadMapper>>(r.engine->mappers().front().mapper);
  double t = 100;
  for (int round = 0; round < 3; ++round) {
    r.at(t += 10, key("KEYCODE_SHIFT_LEFT", true));
    EXPECT_EQ(dpad.radius_now(), 200) << round;
    r.at(t += 10, command::ReleaseAll{});
    EXPECT_EQ(dpad.radius_now(), 100) << round;
    r.at(t += 10, key("KEYCODE_SHIFT_LEFT", false));  // forgotten by the routing: reaches no mapper
  }
  r.at(t += 10, key("KEYCODE_SHIFT_LEFT", true));
  r.at(t += 100, key("KEYCODE_W", true));
  r.at(t += 100);
  EXPECT_EQ(dpad.target(), (PixelPoint{500, 1300}));  // 200 px up from the centre, not 400
  r.at(t += 10, key("KEYCODE_SHIFT_LEFT", false));
  EXPECT_EQ(dpad.radius_now(), 100);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::mappers
