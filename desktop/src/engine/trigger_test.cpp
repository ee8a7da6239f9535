/*
 * Runs the trigger state on a fake clock and compares what its handler received, with the time of
 * each delivery, to an expected timeline. Each test builds a rig from shortcuts, then gives
 * presses and releases in time order, since each call first advances the clock to its own time.
 */
#include "engine/trigger.hpp"

#include <gtest/gtest.h>

#include "engine/testing/fakes.hpp"

namespace tovix_lib::runtime_engine::trigger {
namespace {

using Timeline = std::vector<testing::Output>;

config::Shortcut key(config::TriggerType type, std::string name = "KEYCODE_M") {
  return {std::move(name), "", false, type};
}

struct Rig {
  testing::FakeClock clock;
  std::shared_ptr<rt::EngineRuntime> runtime = std::make_shared<rt::EngineRuntime>(clock.handle(),
                                                                                   std::make_unique<rt::EngineRng>(1));
  std::vector<testing::Output> delivered;
  std::shared_ptr<TriggerState> state;

  explicit Rig(const std::vector<config::Shortcut>& shortcuts) {
    // Stamps each delivery with the clock's current time, which for a short or long trigger
    // differs from the time of the key press. The lambda keeps a pointer to the rig, so the rig
    // must stay where it was built.
    state = TriggerState::create(shortcuts, runtime, [this](const config::Shortcut& s, bool pressed, bool) {
      delivered.push_back({clock.now(), std::string(pressed ? "press " : "release ") + s.key_name});
    });
  }
  void at(double t) { testing::advance_to(clock, *runtime, t); }
  // The plain key as the router delivers it (no trigger type).
  void press(double t, std::string name = "KEYCODE_M") {
    // Time moves first, so a timer due earlier delivers before this key event.
    at(t);
    state->press({std::move(name), "", false, {}});
  }
  void release(double t, std::string name = "KEYCODE_M") {
    at(t);
    state->release({std::move(name), "", false, {}});
  }
};

using enum config::TriggerType;

TEST(TriggerState, SyncShortAndLongTimings) {
  struct Case {
    config::TriggerType type;
    double release_at;
    Timeline expected;
  };
  // A tap held for 120 ms is pressed at 120 and released at 120 + 120 = 240. A long key let go at
  // 200 has not reached 300 and delivers nothing.
  const Case cases[] = {
      {sync, 50, {{0, "press KEYCODE_M"}, {50, "release KEYCODE_M"}}},
      {short_press, 120, {{120, "press KEYCODE_M"}, {240, "release KEYCODE_M"}}},
      {short_press, 300, {}},
      {short_press, 0, {{0, "press KEYCODE_M"}, {1, "release KEYCODE_M"}}},  // not within the same firing
      {long_press, 500, {{300, "press KEYCODE_M"}, {500, "release KEYCODE_M"}}},
      {long_press, 200, {}},
  };
  for (const auto& c : cases) {
    Rig r({key(c.type)});
    r.press(0);
    r.release(c.release_at);
    r.at(1000);
    EXPECT_EQ(r.delivered, c.expected) << static_cast<int>(c.type) << " " << c.release_at;
    // Holds for the cancelled long press as well: no case may leave a timer behind.
    EXPECT_EQ(r.runtime->timer_count(), 0u);
  }
}

TEST(TriggerState, ASecondLongPressReplacesTheFirst) {
  Rig r({key(long_press)});
  r.press(0);
  r.press(100);  // a macro pressing twice without a release
  r.at(300);
  // The timer set at 0 comes due here, but its press was replaced at 100, so the press arrives at
  // 100 + 300 = 400.
  EXPECT_TRUE(r.delivered.empty());
  r.at(400);
  EXPECT_EQ(r.delivered, (Timeline{{400, "press KEYCODE_M"}}));
}

TEST(TriggerState, ResetForgetsPressesButNotPendingShortReleases) {
  Rig r({key(sync, "KEYCODE_S"), key(short_press)});
  r.press(0, "KEYCODE_S");
  r.press(0);
  r.release(100);
  // The tap's release, due at 100 + 100 = 200, is already scheduled and outlives the reset.
  r.state->reset();
  r.release(150, "KEYCODE_S");  // forgotten by the reset: nothing
  r.at(300);
  EXPECT_EQ(r.delivered, (Timeline{{0, "press KEYCODE_S"}, {100, "press KEYCODE_M"}, {200, "release KEYCODE_M"}}));
}

TEST(TriggerState, DisposalStopsEverythingPending) {
  Rig r({key(long_press), key(short_press, "KEYCODE_S")});
  r.press(0);
  r.press(0, "KEYCODE_S");
  r.release(50, "KEYCODE_S");
  // Cancels both the long press due at 300 and the short release due at 100.
  r.state->dispose();
  r.at(1000);
  EXPECT_EQ(r.delivered, (Timeline{{50, "press KEYCODE_S"}}));
  EXPECT_TRUE(r.state->disposed());
  EXPECT_EQ(r.runtime->timer_count(), 0u);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::trigger
