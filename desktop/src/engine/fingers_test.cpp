/*
 * Checks the conversion from percent to HID units and the exact reports a finger table sends.
 * Conversion is driven by a table of inputs and expected points. The table tests put a logging
 * sink behind a real FingerTable and compare the text of the reports after each call, so the order
 * of the reports and the contact count in each are checked too. The last tests cover a change of
 * orientation or transform under a resting finger, and a sink that calls back into the table.
 */
#include "engine/fingers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/testing/fakes.hpp"

namespace tovix_lib::runtime_engine {
namespace {

using testing::Output;
using testing::OutputLog;

struct ToHidCase {
  double x, y;
  ScreenOrientation orientation;
  std::optional<AffineTransform> transform;
  HidPoint expected;
};

TEST(ToHid, TransformRoundingAndClamping) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  using enum ScreenOrientation;
  // Coefficients run a to f, so the ones at a and e keep x and y as they are.
  const AffineTransform identity{1, 0, 0, 0, 1, 0};
  // Expected values follow from percent / 100 * 32767. The offset row moves (10, 20) to (15, 15),
  // and 4915.05 rounds to 4915; the row that swaps the axes gives (20, 10), so 6553 and 3277.
  const ToHidCase cases[] = {
      {0, 0, portrait, {}, {0, 0}},
      {100, 100, portrait, {}, {32767, 32767}},
      {-3, 120, portrait, {}, {0, 32767}},
      {50, 50, portrait, {}, {16384, 16384}},  // 16383.5 rounds away from zero
      {10, 20, landscape_right, {}, {6553, 29490}},
      {10, 20, landscape_left, {}, {26214, 3277}},
      {10, 20, portrait_inverted, {}, {29490, 26214}},
      {10, 20, landscape_right, identity, {3277, 6553}},  // a transform overrides the orientation
      {10, 20, portrait, AffineTransform{0, 1, 0, 1, 0, 0}, {6553, 3277}},
      {10, 20, portrait, AffineTransform{1, 0, 5, 0, 1, -5}, {4915, 4915}},
      {nan, 50, portrait, {}, {0, 16384}},
      {inf, -inf, portrait, {}, {32767, 0}},
      {1e300, 1e300, portrait, {}, {32767, 32767}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hid(c.x, c.y, c.orientation, c.transform), c.expected) << c.x << "," << c.y;
  }
}

// A table whose reports land in a log.
struct Table {
  // Must be declared before fingers: members are initialized in declaration order, and the
  // initializer of fingers hands this log to the sink.
  std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>(std::nullopt);
  struct Sink : TouchSink {
    std::shared_ptr<OutputLog> log;
    // The logged text reads: touch, tip, contact, x, y, count.
    void send_touch(const TouchReport& r) override { log->add(testing::describe_report(3, r)); }
  };
  FingerTable fingers{[&] {
    auto s = std::make_shared<Sink>();
    s->log = log;
    return s;
  }()};
  // Draining the log lets each expectation see just the reports sent since the previous take.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (auto& e : log->take()) out.push_back(e.what);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST(FingerTable, DownMoveUpResendOtherSlotsWithTheCount) {
  Table t;
  EXPECT_EQ(t.fingers.finger_down(7, 0, 0), 0);
  EXPECT_EQ(t.take(), Lines{"touch 1 0 0 0 1"});
  EXPECT_EQ(t.fingers.finger_down(8, 100, 100), 1);
  EXPECT_EQ(t.take(), (Lines{"touch 1 1 32767 32767 2", "touch 1 0 0 0 2"}));
  t.fingers.finger_move(8, Point{50, 50}, std::nullopt);
  EXPECT_EQ(t.take(), Lines{"touch 1 1 16384 16384 2"});  // others are not re-sent on a move
  // Lifting without a position reports the last point, 16384, and the count of 1 no longer
  // includes the lifted finger.
  t.fingers.finger_up(8, std::nullopt, std::nullopt);
  EXPECT_EQ(t.take(), (Lines{"touch 0 1 16384 16384 1", "touch 1 0 0 0 1"}));
  t.fingers.finger_up(8, std::nullopt, std::nullopt);  // holds nothing any more
  EXPECT_EQ(t.take(), Lines{});
}

TEST(FingerTable, SlotsAreReusedLowestFirstAndHintsPickOneSlot) {
  Table t;
  t.fingers.finger_down(1, 10, 10);
  t.fingers.finger_down(2, 20, 20);
  t.fingers.finger_down(3, 30, 30);
  // Frees slot 0 while 1 and 2 stay held, so the next finger lands in 0 and not in a fourth slot.
  t.fingers.finger_up(1, std::nullopt, std::nullopt);
  EXPECT_EQ(t.fingers.finger_down(4, 40, 40), 0);
  t.take();
  // Owner 99 holds nothing, so only the hint can select the slot. The lift uses the given (0, 0),
  // and slots 0 and 1 follow at 40 and 20 percent with the count down to 2.
  t.fingers.finger_up(99, Point{0, 0}, 2);  // a hint lifts slot 2 whoever holds it
  EXPECT_EQ(t.take(), (Lines{"touch 0 2 0 0 2", "touch 1 0 13107 13107 2", "touch 1 1 6553 6553 2"}));
  t.fingers.finger_move(2, Point{0, 0}, 10);  // a hint of 10 or more counts as none
  EXPECT_EQ(t.take(), Lines{"touch 1 1 0 0 2"});
}

TEST(FingerTable, AnEleventhFingerIsRefusedAndChangesNothing) {
  Table t;
  // An assertion that stops the test, since the rest makes sense only with a full table.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(t.fingers.finger_down(1, i, i), i);
  t.take();
  EXPECT_EQ(t.fingers.finger_down(2, 50, 50), std::nullopt);
  EXPECT_EQ(t.take(), Lines{});
  EXPECT_EQ(t.fingers.active_count(), 10);
  t.fingers.finger_up(2, std::nullopt, std::nullopt);  // the refused owner holds nothing
  EXPECT_EQ(t.fingers.active_count(), 10);
}

TEST(FingerTable, AllFingersUpLiftsInIndexOrderWithFallingCounts) {
  Table t;
  t.fingers.finger_down(1, 0, 0);
  t.fingers.finger_down(2, 100, 0);
  t.fingers.finger_down(3, 0, 100);
  t.take();
  t.fingers.all_fingers_up();
  // After each lift only the fingers still down are re-sent, so the list shrinks from three
  // reports to two and then to a single lift with count 0.
  EXPECT_EQ(t.take(), (Lines{"touch 0 0 0 0 2", "touch 1 1 32767 0 2", "touch 1 2 0 32767 2", "touch 0 1 32767 0 1",
                             "touch 1 2 0 32767 1", "touch 0 2 0 32767 0"}));
}

// A rotation or a new transform applies to the reports built afterwards: a finger already down is re-sent, moved
// without a position and lifted where the phone saw it go down, until its owner moves it.
TEST(FingerTable, AFingerDownKeepsItsPlaceAcrossARotationOrATransform) {
  struct Change {
    const char* what;
    std::function<void(FingerTable&)> apply;
    Lines second;  // a second finger at (20, 30) under the change: its down and its up
  };
  // Landscape right turns (20, 30) into (30, 80), which gives 9830 and 26214; the transform swaps
  // the axes to (30, 20), which gives 9830 and 6553.
  const Change changes[] = {
      {"landscapeRight",
       [](FingerTable& f) { f.set_orientation(ScreenOrientation::landscape_right); },
       {"touch 1 1 9830 26214 2", "touch 0 1 9830 26214 1"}},
      {"a transform",
       [](FingerTable& f) {
         f.set_transform(AffineTransform{0, 1, 0, 1, 0, 0});
       },
       {"touch 1 1 9830 6553 2", "touch 0 1 9830 6553 1"}},
  };
  for (const auto& c : changes) {
    Table t;
    t.fingers.finger_down(1, 20, 50);
    EXPECT_EQ(t.take(), Lines{"touch 1 0 6553 16384 1"}) << c.what;
    c.apply(t.fingers);
    t.fingers.finger_down(2, 20, 30);
    EXPECT_EQ(t.take(), (Lines{c.second[0], "touch 1 0 6553 16384 2"})) << c.what;
    // No position is given, so the finger is reported at its old point; converting (20, 50) again
    // would give different numbers under either change.
    t.fingers.finger_move(1, std::nullopt, std::nullopt);
    EXPECT_EQ(t.take(), Lines{"touch 1 0 6553 16384 2"}) << c.what;
    t.fingers.finger_up(2, std::nullopt, std::nullopt);
    EXPECT_EQ(t.take(), (Lines{c.second[1], "touch 1 0 6553 16384 1"})) << c.what;
    t.fingers.finger_up(1, std::nullopt, std::nullopt);
    EXPECT_EQ(t.take(), Lines{"touch 0 0 6553 16384 0"}) << c.what;
  }
}

TEST(FingerTable, ASinkCallingBackIntoTheTableIsFatal) {
  struct Reentrant : TouchSink {
    FingerTable* table = nullptr;
    void send_touch(const TouchReport&) override { table->finger_down(1, 0, 0); }
  };
  auto sink = std::make_shared<Reentrant>();
  FingerTable table(sink);
  // The table needs its sink at construction, so the sink learns of the table afterwards. The
  // first report then calls finger_down while the outer call still holds the busy flag, and the
  // exception passes back out through the sink.
  sink->table = &table;
  EXPECT_THROW(table.finger_down(1, 0, 0), EngineFatal);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine
