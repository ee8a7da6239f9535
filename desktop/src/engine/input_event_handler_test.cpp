/*
 * Replays timed key and button events against the handler and compares the delivered presses and
 * releases with an expected timeline. Each rig has a fake clock, a set of bound shortcut keys and
 * the modifier and simultaneous sets. Time is advanced before every event, so waits that end
 * earlier are resolved first. The scenarios cover pairs, taps, modifiers, buttons and reset, and
 * the times in the timelines show whether a press was immediate or had to wait.
 */
#include "engine/input_event_handler.hpp"

#include <gtest/gtest.h>

#include <set>

#include "engine/testing/fakes.hpp"

namespace tovix_lib::runtime_engine::input_event_handler {
namespace {

TEST(ShortcutKey, PlainModifiedAndSimultaneous) {
  EXPECT_EQ(shortcut_key("KEYCODE_W", "", false), "KEYCODE_W");
  // Without a modifier there is nothing to join, so the simultaneous flag makes no difference.
  EXPECT_EQ(shortcut_key("KEYCODE_W", "", true), "KEYCODE_W");
  EXPECT_EQ(shortcut_key("KEYCODE_W", "KEYCODE_SHIFT_LEFT", false), "KEYCODE_SHIFT_LEFT+KEYCODE_W");
  EXPECT_EQ(shortcut_key("KEYCODE_D", "KEYCODE_A", true), "KEYCODE_A&KEYCODE_D");
  EXPECT_EQ(shortcut_key("KEYCODE_A", "KEYCODE_D", true), "KEYCODE_A&KEYCODE_D");
  EXPECT_EQ(shortcut_key("KEYCODE_F1", "KEYCODE_F", true), "KEYCODE_F&KEYCODE_F1");  // shorter prefix first
  EXPECT_EQ(shortcut_key("KEYCODE_Q", "KEYCODE_Q", true), "KEYCODE_Q&KEYCODE_Q");
}

// A handler over a scene whose bound shortcut keys are `bound`; deliveries land in a timeline as
// "down KEY" / "up KEY" with the shortcut key text.
struct Rig {
  // Declared first because the runtime below is built from its handle.
  testing::FakeClock clock;
  std::shared_ptr<rt::EngineRuntime> runtime = std::make_shared<rt::EngineRuntime>(clock.handle(),
                                                                                   std::make_unique<rt::EngineRng>(1));
  std::set<std::string> bound;
  std::vector<testing::Output> delivered;
  // The callbacks capture the rig and read its members when they are called, so they see the
  // bindings the constructor stored.
  std::shared_ptr<InputEventHandler> handler = InputEventHandler::create(
      runtime, [this](const std::string& key) { return bound.contains(key); },
      [this](const config::Shortcut& s, bool down) {
        delivered.push_back({clock.now(), std::string(down ? "down " : "up ") + shortcut_key(s)});
      });

  Rig(std::set<std::string> keys, const std::set<std::string>& modifiers, const std::set<std::string>& simultaneous)
      : bound(std::move(keys)) {
    for (const auto& m : modifiers) handler->add_modifier_key(m);
    for (const auto& s : simultaneous) handler->add_simultaneous_key(s);
  }
  void at(double t) { testing::advance_to(clock, *runtime, t); }
  void down(double t, const std::string& name) {
    at(t);
    // The name's prefix picks the entry point, so a scenario can mix keys and buttons in one
    // timeline.
    name.starts_with("BUTTON_") ? handler->handle_button(name, true) : handler->key_down(name);
  }
  void up(double t, const std::string& name) {
    at(t);
    name.starts_with("BUTTON_") ? handler->handle_button(name, false) : handler->key_up(name);
  }
};

using Timeline = std::vector<testing::Output>;

TEST(InputEventHandler, SimultaneousPairWaitsForItsWindow) {
  Rig r({"KEYCODE_A&KEYCODE_D"}, {}, {"KEYCODE_A", "KEYCODE_D"});
  r.down(0, "KEYCODE_A");
  r.down(30, "KEYCODE_D");
  // One millisecond before the window of A ends, the pair is complete but still undelivered: the
  // arrival of D does not cut the wait short.
  r.at(74);
  EXPECT_TRUE(r.delivered.empty());
  r.at(75);
  r.at(200);  // D's own wait finds it delivered
  r.up(300, "KEYCODE_D");
  // The release of D has already ended the pair, so this one adds nothing to the timeline.
  r.up(310, "KEYCODE_A");
  EXPECT_EQ(r.delivered, (Timeline{{75, "down KEYCODE_A&KEYCODE_D"}, {300, "up KEYCODE_A&KEYCODE_D"}}));
}

TEST(InputEventHandler, SimultaneousKeyAloneOrTappedIsPlain) {
  Rig alone({"KEYCODE_A&KEYCODE_D", "KEYCODE_A"}, {}, {"KEYCODE_A", "KEYCODE_D"});
  alone.down(0, "KEYCODE_A");
  // No partner has arrived by the end of the window, so the press comes out plain and 75 ms late.
  alone.at(75);
  alone.up(400, "KEYCODE_A");
  EXPECT_EQ(alone.delivered, (Timeline{{75, "down KEYCODE_A"}, {400, "up KEYCODE_A"}}));

  Rig tapped({"KEYCODE_A&KEYCODE_D"}, {}, {"KEYCODE_A", "KEYCODE_D"});
  tapped.down(0, "KEYCODE_A");
  // Released inside the window, so press and release both come out at 40, and the timer that fires
  // at 75 finds the key no longer pending. The plain key is delivered although only the pair is
  // bound: keys, unlike buttons, need no binding of their own.
  tapped.up(40, "KEYCODE_A");
  tapped.at(100);
  EXPECT_EQ(tapped.delivered, (Timeline{{40, "down KEYCODE_A"}, {40, "up KEYCODE_A"}}));
}

TEST(InputEventHandler, ModifierCombinations) {
  const std::string shift = "KEYCODE_SHIFT_LEFT", ctrl = "KEYCODE_CTRL_LEFT";
  Rig r({shift + "+KEYCODE_W", "KEYCODE_W"}, {shift}, {});
  // Shift goes out at once as a plain press and stays active beside shift+W, so the timeline ends
  // with a release for each of the two.
  r.down(0, shift);
  r.down(10, "KEYCODE_W");
  r.down(20, "KEYCODE_W");  // repeat: nothing new
  r.up(30, "KEYCODE_W");
  r.up(40, shift);
  EXPECT_EQ(r.delivered, (Timeline{{0, "down " + shift},
                                   {10, "down " + shift + "+KEYCODE_W"},
                                   {30, "up " + shift + "+KEYCODE_W"},
                                   {40, "up " + shift}}));

  // The later held modifier decides: ctrl does not combine with W, so W is plain.
  Rig later({shift + "+KEYCODE_W"}, {shift, ctrl}, {});
  later.down(0, shift);
  later.down(5, ctrl);
  later.down(10, "KEYCODE_W");
  EXPECT_EQ(later.delivered, (Timeline{{0, "down " + shift}, {5, "down " + ctrl}, {10, "down KEYCODE_W"}}));
}

TEST(InputEventHandler, ButtonsNeverWaitAndNeedABinding) {
  const std::string ctrl = "KEYCODE_CTRL_LEFT";
  Rig r({ctrl + "+BUTTON_PRIMARY", "BUTTON_SECONDARY"}, {ctrl}, {});
  r.down(0, "BUTTON_TERTIARY");  // unbound: nothing
  r.down(1, "BUTTON_SECONDARY");
  r.up(2, "BUTTON_SECONDARY");
  // Only the combination with the button is bound, yet ctrl itself is delivered, because a
  // modifier key is pressed plain when no held modifier combines with it.
  r.down(3, ctrl);
  r.down(4, "BUTTON_PRIMARY");
  r.up(5, "BUTTON_PRIMARY");
  EXPECT_EQ(r.delivered, (Timeline{{1, "down BUTTON_SECONDARY"},
                                   {2, "up BUTTON_SECONDARY"},
                                   {3, "down " + ctrl},
                                   {4, "down " + ctrl + "+BUTTON_PRIMARY"},
                                   {5, "up " + ctrl + "+BUTTON_PRIMARY"}}));
}

TEST(InputEventHandler, ResetForgetsEverythingAndCancelsWaits) {
  Rig r({"KEYCODE_A&KEYCODE_D", "KEYCODE_A", "KEYCODE_E"}, {}, {"KEYCODE_A", "KEYCODE_D"});
  // Not in the simultaneous set, so it is delivered at 0 and is active when the reset comes, while
  // A is still waiting for its window to end at 76.
  r.down(0, "KEYCODE_E");
  r.down(1, "KEYCODE_A");
  r.handler->reset();
  r.at(200);               // the wait was cancelled
  r.up(210, "KEYCODE_E");  // no active entry any more: no release
  EXPECT_EQ(r.delivered, (Timeline{{0, "down KEYCODE_E"}}));
  // Shows that the timer itself was removed from the runtime, not merely ignored when it came due.
  EXPECT_EQ(r.runtime->timer_count(), 0u);
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::input_event_handler
