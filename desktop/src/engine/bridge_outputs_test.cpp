/*
 * Checks the exact order and content of what HidTouchSink, TrailRecorder and trails_payload put
 * out. The sink's two interfaces are replaced by fakes that write into one shared log, so a test
 * compares reports and window events in the single order they were sent.
 */
#include "engine/bridge_outputs.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/fakes.hpp"

namespace tovix_lib::runtime_engine::bridge {
namespace {

using Lines = std::vector<std::string>;

// The log is declared before the sink because members initialise in that order and the sink's
// fakes take the log.
struct OutputsRig {
  std::shared_ptr<testing::OutputLog> log = std::make_shared<testing::OutputLog>(std::nullopt);
  HidTouchSink sink{std::make_shared<testing::RecordingHidSink>(log), std::make_shared<testing::RecordingEmitter>(log)};
  void touch(bool tip, std::uint8_t contact) { sink.send_touch(make_touch_report(tip, contact, 1, 2, 1)); }
  // Empties the log as it reads, so a second call yields just what was sent since the first.
  Lines take() {
    Lines out;
    for (auto& e : log->take()) out.push_back(e.what);
    return out;
  }
};

TEST(HidTouchSink, TouchActiveFollowsTheContactMask) {
  OutputsRig r;
  r.touch(true, 0);
  r.touch(true, 1);
  // Contact 1 is still down, so the window hears nothing until it lifts too.
  r.touch(false, 0);
  r.touch(false, 1);
  // The report goes first: the window's notice is not on the phone's path.
  EXPECT_EQ(r.take(), (Lines{"touch 1 0 1 2 1", "mapping tovix://engine-touch-active true", "touch 1 1 1 2 1",
                             "touch 0 0 1 2 1", "touch 0 1 1 2 1", "mapping tovix://engine-touch-active false"}));

  r.touch(true, 12);  // no such contact: forwarded, mask untouched
  r.touch(false, 3);  // not touching: forwarded, nothing emitted
  EXPECT_EQ(r.take(), (Lines{"touch 1 12 1 2 1", "touch 0 3 1 2 1"}));
  EXPECT_EQ(r.sink.contact_mask(), 0);
}

TEST(HidTouchSink, PenReportGoesOnceBeforeTheFirstTouch) {
  OutputsRig r;
  // 1000 is 0x03E8 and 2000 is 0x07D0; each goes low byte first after the leading 00, giving e8 03
  // d0 07.
  r.sink.set_pen(PenPosition{1000, 2000});
  r.touch(true, 0);
  r.touch(true, 1);
  EXPECT_EQ(r.take(), (Lines{"pen 00 e8 03 d0 07", "touch 1 0 1 2 1", "mapping tovix://engine-touch-active true",
                             "touch 1 1 1 2 1"}));

  r.sink.set_pen(PenPosition{5, 6});  // shown while fingers are down: waits for the next first touch
  r.touch(false, 0);
  r.touch(false, 1);
  r.touch(true, 2);
  r.touch(false, 2);
  // Again a first touch, but the pen position was used up by the one before, so no pen report
  // precedes it.
  r.touch(true, 2);
  EXPECT_EQ(r.take(), (Lines{"touch 0 0 1 2 1", "touch 0 1 1 2 1", "mapping tovix://engine-touch-active false",
                             "pen 00 05 00 06 00", "touch 1 2 1 2 1", "mapping tovix://engine-touch-active true",
                             "touch 0 2 1 2 1", "mapping tovix://engine-touch-active false", "touch 1 2 1 2 1",
                             "mapping tovix://engine-touch-active true"}));

  OutputsRig hidden;
  hidden.sink.set_pen(PenPosition{1, 1});
  // Setting nullopt withdraws a position that is still waiting.
  hidden.sink.set_pen(std::nullopt);
  hidden.touch(true, 0);
  EXPECT_EQ(hidden.take(), (Lines{"touch 1 0 1 2 1", "mapping tovix://engine-touch-active true"}));

  OutputsRig high;  // only the low 16 bits of the page's values travel
  high.sink.set_pen(PenPosition{0x12345, 0xFFFFFFFF});
  high.touch(true, 0);
  EXPECT_EQ(high.take().front(), "pen 00 45 23 ff ff");
}

TEST(TrailRecorder, KeepsTheLastPointOfLiftedFingersAndIgnoresBadSlots) {
  auto table = std::make_shared<TrailTable>();
  TrailRecorder recorder(table);
  recorder.finger_move(10, 1, 1);
  EXPECT_FALSE(table->changed);
  recorder.finger_down(4, 10, 20);
  recorder.finger_up(4, 30, 40);
  EXPECT_TRUE(table->changed);
  EXPECT_FALSE(table->entries[4].active);
  EXPECT_EQ(table->entries[4].x, 30);
  EXPECT_EQ(table->entries[4].y, 40);
}

TEST(TrailsPayload, EveryNumberIsAFloatAndNonFiniteIsNull) {
  TrailTable table;
  // Inactive entries are left out, so a fresh table gives an empty list.
  EXPECT_EQ(trails_payload(table, 12), R"({"fingers":[],"timestampMs":12.0})");
  table.entries[3] = {25, 50.5, true};
  // Slot 7 is active and stays in the list; its coordinates become null because JSON has no NaN or
  // infinity.
  table.entries[7] = {NAN, INFINITY, true};
  EXPECT_EQ(trails_payload(table, 40.25),
            R"({"fingers":[[3.0,1.0,25.0,50.5],[7.0,1.0,null,null]],"timestampMs":40.25})");
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::bridge
