#include "engine/mappers/macro_.hpp"

#include <gtest/gtest.h>

#include <set>

#include "engine/testing/timeline.hpp"

namespace tovix_lib::runtime_engine::mappers {
namespace {

using testing::key;
using Lines = std::vector<std::string>;

// Command texts as the editor writes them.
std::string tap(int x, int y, double duration) {
  return fmt::format(R"({{"commandType":"TapCommand","position":{{"x":{},"y":{}}},"duration":{}}})", x, y, duration);
}
std::string shortcut(const char* name, const char* action) {
  return fmt::format(R"({{"commandType":"ShortcutCommand","shortcut":{{"keyName":"{}"}},"action":"{}"}})", name,
                     action);
}
std::string delay(double ms) { return fmt::format(R"({{"commandType":"DelayCommand","delay":{}}})", ms); }
std::string switch_to(const char* scene) {
  return fmt::format(R"({{"commandType":"SwitchSceneCommand","sceneName":"{}"}})", scene);
}
const std::string kReset = R"({"commandType":"ResetCommand"})";

struct State {
  std::vector<std::string> down, loop, up;
  double interval = 100;
  const char* type = "Hold";
};

std::string list(const std::vector<std::string>& commands) {
  std::string out = "[";
  for (const auto& c : commands) out += (out.size() > 1 ? "," : "") + c;
  return out + "]";
}

// A Macro on KEYCODE_M with the reset key KEYCODE_R; `trigger` is the trigger type of M.
std::string macro(const std::vector<State>& states, const char* trigger = "Sync") {
  std::string text;
  for (const auto& s : states)
    text += (text.empty() ? "" : ",") +
            fmt::format(
                R"({{"keyDownCommands":{},"loopCommands":{},"keyUpCommands":{},"loopInterval":{},"loopType":"{}"}})",
                list(s.down), list(s.loop), list(s.up), s.interval, s.type);
  return fmt::format(
      R"({{"mappingType":"Macro","shortcut":{{"keyName":"KEYCODE_M"}},"resetShortcut":{{"keyName":"KEYCODE_R"}},
    "shortcuts":[{{"keyName":"KEYCODE_M","triggerType":"{}"}},{{"keyName":"KEYCODE_R"}}],"states":[{}]}})",
      trigger, text);
}

// A 1000 x 1000 screen, so percent × 10 is pixels: (50, 50) is 16384 16384, (60, 50) is 19660 16384. A Sync Tap
// at (0, 0) on KEYCODE_X shows the shortcuts the macro presses.
constexpr const char* kWitness =
    R"({"mappingType":"Tap","position":{"x":0,"y":0},"shortcuts":[{"keyName":"KEYCODE_X"}]})";

struct MacroRig : testing::EngineRig {
  explicit MacroRig(const std::string& mappings, const std::string& more_scenes = "") {
    at(0, command::Load{testing::payload(R"({"deviceWidth":1000,"deviceHeight":1000,"config":{"scenes":[
      {"name":"One","mappings":[)" + mappings +
                                         "," + kWitness + "]}" + more_scenes + "]}}")});
  }
  void press(double t, const char* name = "KEYCODE_M") { at(t, key(name, true)); }
  void lift(double t, const char* name = "KEYCODE_M") { at(t, key(name, false)); }
  MacroMapper& mapper() { return *std::get<std::shared_ptr<MacroMapper>>(engine->mappers().at(0).mapper); }
};

// The times at which a finger went down or moved, from the rig's touch lines.
std::vector<int> touch_downs(const Lines& lines) {
  std::vector<int> out;
  for (const auto& line : lines)
    if (line.find(": touch 1") != std::string::npos) out.push_back(std::stoi(line));
  return out;
}

const State kEditorMacro{{tap(50, 50, 50)}, {tap(60, 50, 50)}, {}, 100, "Hold"};

TEST(MacroMapper, HoldStateTimelines) {
  struct Case {
    double release;
    Lines expected;
  };
  const Case cases[] = {
      // press list 0..50, loop passes at once (50..100) and 100 ms after each pass; the release cancels 350
      {300,
       {"0: touch 1 0 16384 16384 1", "50: touch 0 0 16384 16384 0", "50: touch 1 0 19660 16384 1",
        "100: touch 0 0 19660 16384 0", "200: touch 1 0 19660 16384 1", "250: touch 0 0 19660 16384 0"}},
      // the pass under way completes; none follows
      {220,
       {"0: touch 1 0 16384 16384 1", "50: touch 0 0 16384 16384 0", "50: touch 1 0 19660 16384 1",
        "100: touch 0 0 19660 16384 0", "200: touch 1 0 19660 16384 1", "250: touch 0 0 19660 16384 0"}},
  };
  for (const auto& c : cases) {
    MacroRig r(macro({kEditorMacro}));
    r.press(0);
    r.lift(c.release);
    r.at(1000);
    EXPECT_EQ(r.touches(), c.expected) << c.release;
  }

  MacroRig again(macro({kEditorMacro}));
  again.press(0);
  again.lift(20);
  again.press(30);  // the press list of state 0 is still under way: ignored
  again.at(49);
  EXPECT_EQ(again.touches(), Lines{"0: touch 1 0 16384 16384 1"});  // one finger: no second tap
}

// A "Hold" loop runs only while its shortcut is held: however the presses and releases fall, no finger goes down
// after the last release list has had its time, and nothing is left running.
TEST(MacroMapper, AHoldLoopEndsWithItsKey) {
  const State slow_release{{tap(50, 50, 50)}, {tap(60, 50, 50)}, {tap(70, 50, 10)}, 100, "Hold"};
  struct Case {
    const char* what;
    std::vector<State> states;
    std::vector<std::pair<double, bool>> keys;  // (t, down)
    double quiet_from;                          // the last release: no touch-down after it
  };
  const Case cases[] = {
      {"a tap shorter than the press list", {kEditorMacro}, {{0, true}, {20, false}}, 20},
      {"a release while the loop runs", {kEditorMacro}, {{0, true}, {130, false}}, 130},
      {"a release during a pass lets it complete its list and starts nothing",
       {{{tap(50, 50, 50)}, {tap(60, 50, 50), tap(70, 50, 50)}, {}}},
       {{0, true}, {70, false}},
       100},
      {"a press while the release list runs", {slow_release}, {{0, true}, {100, false}, {105, true}, {130, false}}, 130},
      {"a second state comes round while the first state's press list runs",
       {slow_release, {{}, {}, {}}},
       {{0, true}, {100, false}, {105, true}, {200, false}},
       200},
  };
  for (const auto& c : cases) {
    MacroRig r(macro(c.states));
    for (const auto& [t, down] : c.keys) down ? r.press(t) : r.lift(t);
    r.at(5000);
    std::set<std::string> down;  // contacts, so that a resend of a finger already down is no touch-down
    for (const auto& line : r.touches()) {
      const std::string contact = line.substr(line.find("touch ") + 8, 1);
      if (line.find(": touch 0") != std::string::npos) {
        down.erase(contact);
      } else if (down.insert(contact).second) {
        EXPECT_LE(std::stod(line), c.quiet_from) << c.what << ": " << line;
      }
    }
    EXPECT_EQ(r.engine->fingers().active_count(), 0) << c.what;
    EXPECT_EQ(r.engine->context().runtime->timer_count(), 0u) << c.what;
  }
}

// A "Hold" loop cut short by the release completes the pass under way, its releases included, so the key it
// pressed comes up; no pass follows. The release list starts at the release, beside the pass.
TEST(MacroMapper, AHoldLoopCutShortReleasesWhatItsPassPressed) {
  struct Case {
    const char* what;
    State state;
    Lines expected;
  };
  const Case cases[] = {
      {"no release list",
       {{}, {shortcut("KEYCODE_X", "Down"), delay(100), shortcut("KEYCODE_X", "Up")}, {}},
       {"0: touch 1 0 0 0 1", "100: touch 0 0 0 0 0"}},
      {"a release list beside the pass",
       {{}, {shortcut("KEYCODE_X", "Down"), delay(100), shortcut("KEYCODE_X", "Up")}, {tap(50, 50, 20)}},
       {"0: touch 1 0 0 0 1", "40: touch 1 1 16384 16384 2", "40: touch 1 0 0 0 2", "60: touch 0 1 16384 16384 1",
        "60: touch 1 0 0 0 1", "100: touch 0 0 0 0 0"}},
  };
  for (const auto& c : cases) {
    MacroRig r(macro({c.state}));
    r.press(0);
    r.lift(40);  // during the pass's delay
    r.at(2000);
    EXPECT_EQ(r.touches(), c.expected) << c.what;
    EXPECT_EQ(r.engine->fingers().active_count(), 0) << c.what;
    EXPECT_EQ(r.engine->context().runtime->timer_count(), 0u) << c.what;
  }
}

TEST(MacroMapper, StatesRotateAtTheEndOfEachReleaseList) {
  MacroRig r(macro({{{tap(10, 10, 10)}, {}, {}}, {{tap(20, 20, 10)}, {}, {}}}));
  for (double t : {0, 100, 200}) {
    r.press(t);
    r.lift(t + 50);
  }
  Lines downs;
  for (const auto& line : r.touches())
    if (line.find(": touch 1") != std::string::npos) downs.push_back(line);
  EXPECT_EQ(downs, (Lines{"0: touch 1 0 3277 3277 1", "100: touch 1 0 6553 6553 1", "200: touch 1 0 3277 3277 1"}));
}

TEST(MacroMapper, AReleaseLoopRunsUntilResetAsOneChain) {
  MacroRig r(macro({{{}, {tap(60, 50, 20)}, {}, 30, "Release"}}));
  r.press(0);
  r.lift(10);   // the loop starts at once and goes on with the key up
  r.press(70);  // presses run the (empty) press list; the loop goes on
  r.lift(75);   // a second start replaces the first chain instead of adding one
  r.press(285, "KEYCODE_R");
  r.lift(290, "KEYCODE_R");  // releasing the reset key does nothing
  r.at(1000);
  std::vector<int> downs;
  int last_up = 0;
  for (const auto& line : r.touches()) {
    if (line.find(": touch 1") != std::string::npos && line.ends_with(" 1") &&
        line.find("touch 1 0") != std::string::npos)
      downs.push_back(std::stoi(line));
    if (line.ends_with(" 0")) last_up = std::stoi(line);
  }
  EXPECT_EQ(downs, (std::vector<int>{10, 60, 125, 175, 225, 275}));
  EXPECT_EQ(last_up, 285);  // the reset lifts the pass under way
}

TEST(MacroMapper, DelaysAreClampedAndAZeroTapLiftsInTheSamePass) {
  MacroRig r(macro({{{delay(5), tap(50, 50, 0), delay(20000), tap(60, 50, 0)}, {}, {}}}));
  r.press(0);
  r.at(20000);
  EXPECT_EQ(r.touches(), (Lines{"10: touch 1 0 16384 16384 1", "10: touch 0 0 16384 16384 0",
                                "10010: touch 1 0 19660 16384 1", "10010: touch 0 0 19660 16384 0"}));
}

TEST(MacroMapper, ShortcutCommandsPressAndReleaseOtherKeys) {
  MacroRig r(macro({{{shortcut("KEYCODE_X", "DownAndUp"), delay(100), shortcut("KEYCODE_X", "Down")}, {}, {}}}));
  r.press(0);
  r.lift(10);
  r.at(500);  // the plain Down stays held until a reset releases it
  r.press(600, "KEYCODE_R");
  EXPECT_EQ(r.touches(),
            (Lines{"0: touch 1 0 0 0 1", "30: touch 0 0 0 0 0", "130: touch 1 0 0 0 1", "600: touch 0 0 0 0 0"}));
}

TEST(MacroMapper, ResetCommandEndsTheListAndTheRotationStillMovesOn) {
  MacroRig r(macro({{{tap(10, 10, 10), kReset, tap(20, 20, 10)}, {tap(30, 30, 10)}, {}}, {{tap(40, 40, 10)}, {}, {}}}));
  r.press(0);
  r.lift(50);  // runs no command, but state 1 comes next
  r.press(100);
  r.at(300);
  EXPECT_EQ(r.touches(), (Lines{"0: touch 1 0 3277 3277 1", "10: touch 0 0 3277 3277 0", "100: touch 1 0 13107 13107 1",
                                "110: touch 0 0 13107 13107 0"}));

  // In a release list of three states: back to 0, then moved on by the end of the list.
  MacroRig three(macro({{{}, {}, {kReset}}, {{}, {}, {}}, {{}, {}, {}}}));
  three.press(0);
  three.lift(10);
  EXPECT_EQ(three.mapper().state_index(), 1u);
}

TEST(MacroMapper, SceneSwitchWaitsForTheEndOfTheList) {
  MacroRig r(macro({{{switch_to("Two"), delay(100)}, {}, {}}}), R"(,{"name":"Two","mappings":[]})");
  r.press(0);
  r.at(99);
  EXPECT_EQ(r.engine->active_scene_name(), "One");
  r.at(100);
  EXPECT_EQ(r.engine->active_scene_name(), "Two");
}

TEST(MacroMapper, UnloadLiftsAHeldTapAndNothingResumes) {
  MacroRig r(macro({{{tap(50, 50, 100), tap(60, 50, 100)}, {}, {}}}));
  r.press(0);
  r.at(50, command::Load{testing::payload("{}")});
  r.at(1000);
  EXPECT_EQ(r.touches(), (Lines{"0: touch 1 0 16384 16384 1", "50: touch 0 0 16384 16384 0"}));

  MacroRig long_press(macro({{{tap(50, 50, 10)}, {}, {}}}, "Long"));
  long_press.press(0);
  long_press.at(100, command::Load{testing::payload("{}")});  // the pending long press never fires
  long_press.at(1000);
  EXPECT_EQ(long_press.touches(), Lines{});
}

TEST(MacroMapper, ALoopThatTakesNoTimeStillLetsThePassEnd) {
  // An imported template can carry it: no pauses and no interval.
  MacroRig r(macro({{{}, {shortcut("KEYCODE_X", "Down"), shortcut("KEYCODE_X", "Up")}, {}, 0, "Release"}}));
  r.press(0);
  r.lift(0);  // returns: the passes start 10 ms apart
  r.at(95);
  const std::vector<int> downs = touch_downs(r.touches());
  EXPECT_EQ(downs, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
}

// A loop whose pass takes time follows the pass's end by its interval, 0 included: only a pass that takes no time
// waits out the spacing.
TEST(MacroMapper, ALoopOfAQuickTapAtInterval0FollowsEachPassAtItsEnd) {
  MacroRig r(macro({{{}, {tap(50, 50, 4)}, {}, 0, "Release"}}));
  r.press(0);
  r.lift(0);
  r.at(22);
  const std::vector<int> downs = touch_downs(r.touches());
  EXPECT_EQ(downs, (std::vector<int>{0, 4, 8, 12, 16, 20}));
}

// A loop pass that presses the macro's own key starts the press list, and with it the loop, over; the passes
// still start at least 10 ms apart instead of chaining in one timer pass for ever.
TEST(MacroMapper, ALoopThatPressesItsOwnKeyStillWaitsBetweenPasses) {
  MacroRig r(macro({{{}, {shortcut("KEYCODE_M", "Down"), tap(50, 50, 5)}, {}, 100, "Hold"}}));
  r.press(0);
  r.at(100);
  int downs = 0;
  for (const auto& line : r.touches())
    if (line.find(": touch 1 0") != std::string::npos) ++downs;
  EXPECT_GE(downs, 1);
  EXPECT_LE(downs, 11);
}

// The press list presses the macro's own key after a pause: the injected press reaches the macro and is ignored
// (its press list is under way), the injected release leaves the player's hold standing, and the loop starts when
// the press list ends and runs until the player lets go.
TEST(MacroMapper, APressListThatTapsItsOwnKeyLeavesTheLoopToThePlayersKey) {
  MacroRig r(macro({{{delay(10), shortcut("KEYCODE_M", "DownAndUp")}, {tap(50, 50, 10)}, {}, 100, "Hold"}}));
  r.press(0);
  r.lift(900);
  r.at(2000);
  const std::vector<int> downs = touch_downs(r.touches());
  // the press list ends at 40 (10 ms pause, 30 ms press); each pass takes 10 ms and the next follows 100 ms later
  EXPECT_EQ(downs, (std::vector<int>{40, 150, 260, 370, 480, 590, 700, 810}));
  EXPECT_EQ(r.engine->fingers().active_count(), 0);
  EXPECT_EQ(r.engine->context().runtime->timer_count(), 0u);
}

// The same press list behind a "Long" trigger: the macro's own 30 ms press of its key is timed apart from the
// player's, delivers nothing (it is let go before 300 ms), and the player's release still ends the loop.
TEST(MacroMapper, ALongPressListThatTapsItsOwnKeyStillEndsWithThePlayersKey) {
  MacroRig r(macro({{{delay(10), shortcut("KEYCODE_M", "DownAndUp")}, {tap(50, 50, 10)}, {}, 100, "Hold"}}, "Long"));
  r.press(0);
  r.lift(900);
  r.at(3000);
  const std::vector<int> downs = touch_downs(r.touches());
  // delivered at 300, the press list ends at 340, and the passes follow 110 ms apart until 900
  EXPECT_EQ(downs, (std::vector<int>{340, 450, 560, 670, 780, 890}));
  EXPECT_EQ(r.engine->fingers().active_count(), 0);
  EXPECT_EQ(r.engine->context().runtime->timer_count(), 0u);
}

// A macro on two keys: the loop runs while either is held and its release list runs once, with the last release.
// The press of N runs the (empty) press list again, which starts the loop over.
TEST(MacroMapper, TwoKeysHoldTheLoopUntilTheLastIsUp) {
  const std::string two_keys = fmt::format(
      R"({{"mappingType":"Macro","shortcut":{{"keyName":"KEYCODE_M"}},
    "shortcuts":[{{"keyName":"KEYCODE_M"}},{{"keyName":"KEYCODE_N"}}],"states":[{{"keyDownCommands":[],
    "loopCommands":[{}],"keyUpCommands":[{}],"loopInterval":90,"loopType":"Hold"}}]}})",
      tap(50, 50, 10), tap(60, 50, 10));
  MacroRig r(two_keys);
  r.press(0);
  r.press(50, "KEYCODE_N");
  r.lift(150);
  r.lift(350, "KEYCODE_N");
  r.at(1000);
  EXPECT_EQ(r.touches(),
            (Lines{"0: touch 1 0 16384 16384 1", "10: touch 0 0 16384 16384 0", "50: touch 1 0 16384 16384 1",
                   "60: touch 0 0 16384 16384 0", "150: touch 1 0 16384 16384 1", "160: touch 0 0 16384 16384 0",
                   "250: touch 1 0 16384 16384 1", "260: touch 0 0 16384 16384 0", "350: touch 1 0 19660 16384 1",
                   "360: touch 0 0 19660 16384 0"}));
}

TEST(MacroMapper, PrimaryButtonTouchesAtTheCursorOutsideAimingMode) {
  const std::string aiming =
      R"({"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}]})";
  MacroRig r(macro({{{shortcut("BUTTON_PRIMARY", "Down"), delay(50), shortcut("BUTTON_PRIMARY", "Up")}, {}, {}}}) +
             "," + aiming);
  r.at(0, command::CursorPos{10, 20});
  r.press(10);
  r.at(30, command::CursorPos{30, 40});
  r.at(100);
  EXPECT_EQ(r.touches(), (Lines{"10: touch 1 0 3277 6553 1", "60: touch 0 0 9830 13107 0"}));
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::mappers
