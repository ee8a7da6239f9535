// The mapping capture's flush loop on a test's clock, run on the test's thread one wait at a time: its pacing,
// the motion it delivers to the engine or the page, the clip it keeps and the cursor it re-centres.

// Thread suites (the tsan preset runs them): FlushLoop

#include "capture/motion_flush.hpp"

#include <gtest/gtest.h>

#include "testing/capture_fakes.hpp"
#include "tovix/platform/fake/fake_mouse_capture.hpp"

namespace tovix_lib::mapping_native_capture {
namespace {

using namespace std::chrono_literals;
using capture::ScreenRect;

constexpr NativeWindow kFlushMapping = 0x101;
constexpr NativeWindow kFlushOther = 0x202;
constexpr ScreenRect kFlushClient{100, 100, 500, 800};

class FlushLoop : public ::testing::Test {
 protected:
  FlushLoop() {
    backend.set_client_rect(kFlushMapping, kFlushClient);
    backend.set_foreground(kFlushMapping);
    backend.set_cursor({300, 450});
    state.mapping_hwnd = kFlushMapping;
    state.mode = kRawMotion;
    state.active = true;
  }

  // Runs the loop for `waits` waits; `each` runs after every wait, before that tick's work.
  void run(std::size_t waits, std::function<void(std::size_t)> each = {}) {
    std::atomic<bool> stop{false};
    waiter.deadlines.clear();
    waiter.on_wait = [&](std::size_t n) {
      if (each) each(n);
      if (n >= waits) stop = true;
    };
    flush_loop(backend, state, outputs, waiter, stop);
  }
  void add_motion(std::int64_t dx, std::int64_t dy, std::uint64_t samples) {
    state.pending_dx += dx;
    state.pending_dy += dy;
    state.pending_samples += samples;
  }
  std::vector<testing::SentEvent> motion_events() {
    std::vector<testing::SentEvent> out;
    for (auto& e : outputs.events())
      if (e.event == "tovix://mapping-native-motion") out.push_back(e);
    return out;
  }

  tovix::platform::FakeCaptureBackend backend;
  CaptureState state;
  testing::FakeCaptureOutputs outputs;
  testing::FakeTickWaiter waiter;
};

TEST_F(FlushLoop, TicksAtTheClampedRateWithTheRateReadAnewAtEveryTick) {
  struct Case {
    std::uint32_t hz;
    std::chrono::nanoseconds period;
  } cases[] = {{0, 33'333'333ns}, {29, 33'333'333ns}, {30, 33'333'333ns}, {31, 32'258'064ns},
               {500, 2ms},        {1000, 1ms},        {5000, 1ms}};
  for (const auto& c : cases) {
    state.flush_hz = c.hz;
    run(5);
    ASSERT_EQ(waiter.deadlines.size(), 5u);
    for (std::size_t i = 1; i < waiter.deadlines.size(); ++i)
      EXPECT_EQ(waiter.deadlines[i] - waiter.deadlines[i - 1], c.period) << c.hz << " Hz";
  }
  // A new rate takes effect at the next tick.
  state.flush_hz = 500;
  run(4, [&](std::size_t n) {
    if (n == 2) state.flush_hz = 1000;
  });
  EXPECT_EQ(waiter.deadlines[2] - waiter.deadlines[1], 2ms);
  EXPECT_EQ(waiter.deadlines[3] - waiter.deadlines[2], 1ms);
}

TEST_F(FlushLoop, SendsEachTicksSumToThePageOnceAndNothingForATickWithoutMotion) {
  run(4, [&](std::size_t n) {
    if (n == 1)
      for (int i = 0; i < 10; ++i) add_motion(1, 0, 1);  // ten records of +1 between two ticks
    if (n == 3) add_motion(-4, 7, 2);
  });
  const auto events = motion_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "mapping");
  EXPECT_EQ(events[0].payload.dump(),
            nlohmann::json::parse(
                R"({"seq":1,"dx":10,"dy":0,"samples":10,"source":"rawinput","timestampMs":1767225600000.25})")
                .dump());
  EXPECT_EQ(events[1].payload["seq"], 2) << "a tick without motion does not move seq";
  EXPECT_EQ(events[1].payload["dx"], -4);
  EXPECT_EQ(events[1].payload["dy"], 7);
  EXPECT_EQ(state.flush_emits, 2u);
  EXPECT_EQ(state.pending_dx, 0);
}

TEST_F(FlushLoop, WhileTheEngineRunsMotionGoesToItAloneAndThePageHearsAgainAfterwards) {
  run(6, [&](std::size_t n) {
    outputs.engine_running = n <= 3;
    if (n == 1 || n == 2 || n == 4 || n == 5) add_motion(n, 1, 1);
  });
  EXPECT_EQ(outputs.motions(), (std::vector<std::pair<double, double>>{{1, 1}, {2, 1}}));
  const auto events = motion_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["seq"], 1);
  EXPECT_EQ(events[0].payload["dx"], 4);
  EXPECT_EQ(events[1].payload["seq"], 2);
  EXPECT_EQ(state.flush_emits, 4u) << "deliveries to the engine count too";
}

TEST_F(FlushLoop, AFailedEmissionIsCountedAndItsMotionLost) {
  outputs.fail_emits = true;
  run(2, [&](std::size_t n) {
    if (n == 1) add_motion(3, 3, 1);
  });
  EXPECT_EQ(state.emit_errors, 1u);
  EXPECT_EQ(state.flush_emits, 0u);
  EXPECT_EQ(state.pending_dx, 0);
}

TEST_F(FlushLoop, InState1PendingMotionIsThrownAwayAndTheCursorNeitherReadNorWarped) {
  state.mode = kConfined;
  state.clip_expected.store(kFlushClient);
  backend.set_cursor({101, 101});
  run(3, [&](std::size_t) { add_motion(5, 5, 1); });
  EXPECT_TRUE(motion_events().empty());
  EXPECT_EQ(state.pending_dx, 0);
  EXPECT_EQ(state.warps, 0u);
  EXPECT_EQ(backend.cursor_reads(), 0u) << "the clip keeps the cursor in; a tick has no need to look";
}

TEST_F(FlushLoop, ACursorNearAnEdgeIsRecentredOnlyWhileTheMappingWindowHasTheFocus) {
  state.clip_expected.store(kFlushClient);
  struct Step {
    NativeWindow foreground;
    capture::ScreenPoint cursor;
    std::uint64_t warps;
  } steps[] = {
      {kFlushMapping, {300, 450}, 0},  // well inside
      {kFlushMapping, {105, 450}, 1},  // within the 20-pixel margin of the left edge
      {kFlushOther, {105, 450}, 1},    // the user went to another window: the cursor is left where it is
      {kFlushMapping, {105, 450}, 2},
  };
  for (const auto& step : steps) {
    backend.set_foreground(step.foreground);
    backend.set_cursor(step.cursor);
    run(1);
    EXPECT_EQ(state.warps, step.warps);
  }
  EXPECT_EQ(backend.warps(), (std::vector<capture::ScreenPoint>(2, {300, 450})));
}

TEST_F(FlushLoop, TheClipIsPutBackWhenLostAndLiftedWhileAnotherWindowHasTheFocus) {
  state.mode = kConfined;
  // 50 ms between clip checks at 1000 Hz.
  state.flush_hz = 1000;
  ASSERT_TRUE(backend.clip_cursor(&kFlushClient, tovix::platform::ClipHold::visible));
  state.clip_expected.store(kFlushClient);
  struct Step {
    const char* what;
    std::function<void()> change;
    std::optional<ScreenRect> clip;
    std::uint64_t reclips;
  } steps[] = {
      {"in force: nothing to do", [] {}, kFlushClient, 0},
      {"another program lifted it", [&] { backend.lift_clip_externally(); }, kFlushClient, 1},
      {"the window moved",
       [&] {
         backend.set_client_rect(kFlushMapping, {200, 100, 600, 800});
       },
       ScreenRect{200, 100, 600, 800}, 1},
      {"the user went elsewhere", [&] { backend.set_foreground(kFlushOther); }, std::nullopt, 1},
      {"and came back", [&] { backend.set_foreground(kFlushMapping); }, ScreenRect{200, 100, 600, 800}, 2},
  };
  for (const auto& step : steps) {
    step.change();
    run(51);
    EXPECT_EQ(backend.clip(), step.clip) << step.what;
    EXPECT_EQ(state.reclips, step.reclips) << step.what;
  }
}

// The page's hint says what holds the cursor: it hears that when it changes, not at every check.
TEST_F(FlushLoop, ThePageHearsWhatHoldsTheCursorWhenThatChanges) {
  state.mode = kConfined;
  state.flush_hz = 1000;
  ASSERT_TRUE(backend.clip_cursor(&kFlushClient, tovix::platform::ClipHold::visible));
  state.clip_expected.store(kFlushClient);
  run(230, [&](std::size_t n) {
    if (n == 75) backend.set_foreground(kFlushOther);
    if (n == 175) backend.set_foreground(kFlushMapping);
  });
  std::vector<std::string> told;
  for (auto& e : outputs.events())
    if (e.event == "tovix://mapping-native-hold" && e.label == "mapping") told.push_back(e.payload.value("hold", ""));
  EXPECT_EQ(told, (std::vector<std::string>{"clip", "none", "clip"}));
}

// The mapping window closed by the window manager, or left for another window: from the next clip check on the
// cursor is free and no motion reaches the engine; once the window is back with the focus both return.
TEST_F(FlushLoop, AWindowThatIsGoneOrLostTheFocusKeepsNeitherTheClipNorTheMotion) {
  state.flush_hz = 1000;
  outputs.engine_running = true;
  struct Case {
    const char* what;
    std::function<void()> leave, come_back;
  } cases[] = {
      {"another window has the focus", [&] { backend.set_foreground(kFlushOther); },
       [&] { backend.set_foreground(kFlushMapping); }},
      {"the window is gone", [&] { backend.remove_window(kFlushMapping); },
       [&] { backend.set_client_rect(kFlushMapping, kFlushClient); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(backend.clip_cursor(&kFlushClient, tovix::platform::ClipHold::visible));
    state.clip_expected.store(kFlushClient);
    outputs.clear();
    // How many motions the engine had when the clip check began.
    std::optional<std::size_t> at_check;
    backend.on_call([&](std::string_view call) {
      if (call == "client_rect_on_screen" && !at_check) at_check = outputs.motions().size();
    });
    c.leave();
    run(80, [&](std::size_t) { add_motion(1, 0, 1); });
    ASSERT_TRUE(at_check);
    EXPECT_GT(*at_check, 0u) << "motion flowed before the check";
    EXPECT_EQ(outputs.motions().size(), *at_check) << "motion reached the engine after the check";
    EXPECT_FALSE(backend.clip()) << "the mouse stays confined";

    at_check.reset();
    c.come_back();
    run(80, [&](std::size_t) { add_motion(1, 0, 1); });
    backend.on_call({});
    EXPECT_GT(outputs.motions().size(), *at_check) << "the motion did not come back";
    EXPECT_EQ(backend.clip(), kFlushClient);
    state.pending_dx = 0;
    state.pending_dy = 0;
    state.pending_samples = 0;
  }
}

TEST(TickSchedule, AShortLagIsCaughtUpAndALongOneSkipped) {
  using capture::TimePoint;
  const TimePoint t0{std::chrono::seconds(1)};
  const auto period = 1ms;
  capture::TickSchedule late(t0 + period);
  // Resumed 2.5 periods after a missed deadline: three ticks follow at once, then the old schedule's next one.
  const TimePoint now = t0 + period + 2500us;
  EXPECT_FALSE(late.step(now, period));
  EXPECT_FALSE(late.step(now, period));
  EXPECT_FALSE(late.step(now, period));
  EXPECT_EQ(late.step(now, period), t0 + 4 * period);

  capture::TickSchedule stalled(t0 + period);
  const TimePoint woke = t0 + period + 9 * period + 300us;  // more than eight periods late
  EXPECT_FALSE(stalled.step(woke, period));
  EXPECT_EQ(stalled.step(woke, period), woke + period) << "one tick now, the next one period later";
}

}  // namespace
}  // namespace tovix_lib::mapping_native_capture
