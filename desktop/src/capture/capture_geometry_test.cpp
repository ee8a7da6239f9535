// The capture's arithmetic, and the raw-input window procedure's handling of single records, as tables.

#include "capture/capture_geometry.hpp"

#include <gtest/gtest.h>

#include "capture/raw_input_worker.hpp"
#include "testing/capture_fakes.hpp"

namespace tovix_lib::capture {
namespace {

namespace rb = tovix::platform::raw_button;

// Each rate is clamped to two ranges with the same floor, 30 to 1000 and 30 to 8000. The 5000 row
// tells them apart: it is cut to 1000 in the first and kept in the second.
TEST(CaptureGeometry, FlushRatesAreClampedToTheirRange) {
  struct Case {
    std::uint32_t asked, mapping, probe;
  } cases[] = {{0, 30, 30},        {29, 30, 30},       {30, 30, 30},       {31, 31, 31},
               {1000, 1000, 1000}, {5000, 1000, 5000}, {20000, 1000, 8000}};
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_rate(c.asked, 30, 1000), c.mapping) << c.asked;
    EXPECT_EQ(clamp_rate(c.asked, 30, 8000), c.probe) << c.asked;
  }
}

// Every row stores the same pixel rectangle, {150, 75, 300, 600}, and applies it from the origin
// {1000, 500}. At 144 dpi the scale is 1.5, so x 150 is stored as 100 and comes back as 1000 + 100
// * 1.5 = 1150. Applied at 96 dpi instead, the same units give 1100, and the right side is 1000 +
// 300 = 1300.
TEST(CaptureGeometry, AClipIsStoredIn96DpiUnitsAndComesBackInPixelsAtTheDpiOfTheMoment) {
  struct Case {
    std::uint32_t stored_dpi;
    ClientRect stored;
    std::uint32_t screen_dpi;
    ScreenRect on_screen;
  } cases[] = {
      {144, {100, 50, 200, 400}, 144, {1150, 575, 1450, 1175}},
      {144, {100, 50, 200, 400}, 96, {1100, 550, 1300, 950}},  // the window moved to a 96-dpi screen
      {96, {150, 75, 300, 600}, 96, {1150, 575, 1450, 1175}},
      {72, {150, 75, 300, 600}, 96, {1150, 575, 1450, 1175}},  // below 96 counts as 96 when stored
      {0, {150, 75, 300, 600}, 96, {1150, 575, 1450, 1175}},
  };
  for (const auto& c : cases) {
    const ClientRect units = to_96_dpi({150, 75, 300, 600}, c.stored_dpi);
    EXPECT_DOUBLE_EQ(units.x, c.stored.x) << c.stored_dpi;
    EXPECT_DOUBLE_EQ(units.width, c.stored.width) << c.stored_dpi;
    EXPECT_EQ(clip_on_screen({1000, 500}, units, c.screen_dpi), c.on_screen) << c.stored_dpi << "→" << c.screen_dpi;
  }
  // Both halves move away from zero, where rounding to even would give 2 and -2. The value 1e12
  // does not fit 32 bits and saturates.
  EXPECT_EQ(round_side(2.5), 3);
  EXPECT_EQ(round_side(-2.5), -3);
  EXPECT_EQ(round_side(std::nan("")), 0);
  EXPECT_EQ(round_side(1e12), 2147483647);
}

// At any dpi, X's 72 and 90 included, the clip applied is the clip asked for: both ways use the same scale.
TEST(CaptureGeometry, AClipComesBackAsAskedAtEveryDpi) {
  // At 120 dpi the scale is 1.25 and x 52 is stored as 41.6. The units stay doubles and are
  // rounded only on the way back to the screen, so the 52 is recovered.
  const ClientRect asked{52, 32, 400, 800};
  for (std::uint32_t dpi : {72u, 90u, 96u, 120u, 144u}) {
    EXPECT_EQ(clip_on_screen({1000, 500}, to_96_dpi(asked, dpi), dpi), (ScreenRect{1052, 532, 1452, 1332})) << dpi;
  }
}

// Most rows pair a cursor exactly on the margin, which stays, with one a pixel nearer the edge,
// which is moved. In the last row the height 201 gives a margin of 10, so y 20 lies above the
// limit of 30, while x 200 is well inside.
TEST(CaptureGeometry, ACursorWithinTheMarginOfAnEdgeIsBroughtBackToTheCentre) {
  struct Case {
    ScreenRect clip;
    ScreenPoint cursor;
    bool warped;
  } cases[] = {
      {{0, 0, 400, 400}, {20, 200}, false},  // margin 400 / 20 = 20: exactly at left + mx stays
      {{0, 0, 400, 400}, {19, 200}, true},
      {{0, 0, 400, 400}, {380, 200}, false},  // right - mx
      {{0, 0, 400, 400}, {381, 200}, true},
      {{0, 0, 100, 100}, {8, 50}, false},  // 100 / 20 = 5, raised to the minimum of 8
      {{0, 0, 100, 100}, {7, 50}, true},
      {{0, 0, 180, 180}, {9, 90}, false},  // 180 / 20 = 9
      {{0, 0, 180, 180}, {8, 90}, true},
      {{10, 20, 411, 221}, {200, 20}, true},  // the top edge; the centre's halves truncate
  };
  for (const auto& c : cases) {
    const auto target = recentre_target(c.clip, c.cursor);
    EXPECT_EQ(target.has_value(), c.warped) << c.cursor.x << "," << c.cursor.y;
    if (target) {
      // Integer division here truncates just as the code under test does.
      EXPECT_EQ(*target, (ScreenPoint{c.clip.left + (c.clip.right - c.clip.left) / 2,
                                      c.clip.top + (c.clip.bottom - c.clip.top) / 2}));
    }
  }
  // Fixed numbers check the centre independently of the formula above: 401 / 2 = 200 gives 210,
  // and 201 / 2 = 100 gives 120. The cursor lies outside the clip, which counts as near an edge.
  EXPECT_EQ(recentre_target({10, 20, 411, 221}, {0, 0}), (ScreenPoint{210, 120}));
}

// The flag rows set several bits at once to pin the order of events. In the wheel rows 0x8000
// reads as -32768 and gives about 27306.67, and the horizontal row returns 0 despite its data
// because the vertical wheel flag is missing.
TEST(CaptureGeometry, ButtonsFollowTheFlagTableAndTheWheelIsASigned16BitDelta) {
  struct ButtonCase {
    std::uint16_t flags;
    std::vector<std::pair<bool, int>> events;
  } buttons[] = {
      {rb::kLeftDown | rb::kLeftUp, {{true, 0}, {false, 0}}},
      {rb::kRightDown | rb::kMiddleDown, {{true, 2}, {true, 1}}},  // table order, not button order
      {rb::kButton4Down | rb::kButton5Up, {{true, 3}, {false, 4}}},
      {rb::kWheel, {}},
      {rb::kHorizontalWheel, {}},
  };
  for (const auto& c : buttons) {
    std::vector<std::pair<bool, int>> seen;
    // Copied into pairs because ButtonEvent defines no equality.
    for (const auto& e : button_events(c.flags)) seen.emplace_back(e.down, e.button);
    EXPECT_EQ(seen, c.events) << c.flags;
  }
  struct WheelCase {
    std::uint16_t flags, data;
    double delta_y;
  } wheels[] = {
      {rb::kWheel, 120, -100},
      {rb::kWheel, std::uint16_t(-120), 100},
      {rb::kWheel, 240, -200},
      {rb::kWheel, 60, -50},
      {rb::kWheel, 0, 0},
      {rb::kWheel, 0x8000, 32768.0 / 120 * 100},
      {rb::kWheel, 0x7fff, -32767.0 / 120 * 100},
      {rb::kHorizontalWheel, 120, 0},
  };
  for (const auto& c : wheels) EXPECT_DOUBLE_EQ(wheel_delta_y({0, c.flags, c.data, 0, 0}), c.delta_y) << c.data;
}

// Runs one record at a time through the window procedure's handler. While active, each record
// counts in the total, even one without motion. Only relative motion adds to the pending sums; an
// absolute position counts as dropped, though its click is still sent. When inactive, nothing is
// counted or sent.
TEST(RawInputWindowProcedure, CountsSumsAndEmitsEachRecordAsTheSystemGaveIt) {
  using mapping_native_capture::CaptureState;
  struct Case {
    const char* what;
    RawMouse record;
    bool active;
    std::uint64_t total, rel, abs;
    std::int64_t dx, dy;
    std::vector<std::string> events;
  } cases[] = {
      {"relative motion", {0, 0, 0, 5, -3}, true, 1, 1, 0, 5, -3, {}},
      {"no motion, no buttons", {0, 0, 0, 0, 0}, true, 1, 0, 0, 0, 0, {}},
      {"absolute position with a click",
       {RawMouse::kMoveAbsolute, rb::kLeftDown, 0, 30000, 30000},
       true,
       1,
       0,
       1,
       0,
       0,
       {"tovix://mapping-native-button:down:0"}},
      {"wheel away from the user",
       {0, rb::kWheel, 120, 0, 0},
       true,
       1,
       0,
       0,
       0,
       0,
       {"tovix://mapping-native-wheel:-100.0"}},
      {"wheel flag without data", {0, rb::kWheel, 0, 0, 0}, true, 1, 0, 0, 0, 0, {}},
      {"horizontal wheel", {0, rb::kHorizontalWheel, 120, 0, 0}, true, 1, 0, 0, 0, 0, {}},
      {"inactive", {0, rb::kLeftDown, 0, 5, 5}, false, 0, 0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // A new state for each row, so the counters show this record alone.
    CaptureState state;
    state.active = c.active;
    testing::FakeCaptureOutputs outputs;
    mapping_native_capture::handle_raw_record(state, outputs, c.record);
    EXPECT_EQ(state.wm_input_total, c.total) << c.what;
    EXPECT_EQ(state.rel_samples, c.rel) << c.what;
    // Nothing drains the pending samples in this test, so they equal the running count.
    EXPECT_EQ(state.pending_samples, c.rel) << c.what;
    EXPECT_EQ(state.abs_samples_dropped, c.abs) << c.what;
    EXPECT_EQ(state.pending_dx, c.dx) << c.what;
    EXPECT_EQ(state.pending_dy, c.dy) << c.what;
    std::vector<std::string> seen;
    for (const auto& e : outputs.events()) {
      EXPECT_EQ(e.label, "mapping");
      EXPECT_EQ(e.payload["timestampMs"], testing::FakeCaptureOutputs::kNowMs);
      // Flattens an event to one string: a payload with a "type" is a button event and ends in
      // "down:0", others end in their deltaY. The dump of a double keeps its ".0", so the expected
      // text is "-100.0".
      seen.push_back(e.event + ":" +
                     (e.payload.contains("type")
                          ? e.payload["type"].get<std::string>() + ":" + e.payload["button"].dump()
                          : e.payload["deltaY"].dump()));
    }
    // An empty list is compared too, so an unexpected event fails the row.
    EXPECT_EQ(seen, c.events) << c.what;
  }
}

}  // namespace
}  // namespace tovix_lib::capture
