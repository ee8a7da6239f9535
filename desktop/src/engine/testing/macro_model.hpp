#pragma once
// The reference model's macro: its key's trigger timing ("Sync", "Short", "Long"), its states in rotation, the
// press, loop and release lists of each, and every command a list can hold, written from the rules of the macro and
// its trigger state. It keeps its own timers, ordered as the engine orders them: by due time, then by when they were
// set. What it needs of the rest of the scene (where a pixel lands on the phone, the cursor, aiming mode, the keys it
// presses, a scene switch) it asks of its host.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/testing/model_types.hpp"
#include "engine/testing/trigger_model.hpp"

namespace tovix_lib::runtime_engine::testing::model {

inline constexpr const char* kMacroKey = "KEYCODE_M";
inline constexpr const char* kMacroResetKey = "KEYCODE_R";
inline constexpr const char* kMacroSecondKey = "KEYCODE_N";
inline constexpr const char* kMacro2Key = "KEYCODE_O";
inline constexpr const char* kMacro2ResetKey = "KEYCODE_P";

enum class MacroDo : std::uint8_t { tap, press, release, press_release, aim_on, aim_off, delay, scene, reset, empty };
struct MacroStep {
  MacroDo what = MacroDo::empty;
  Pct at;
  double ms = 0;     // a tap's duration, a pause
  std::string name;  // the key pressed or released, the scene switched to
};
struct MacroStateSpec {
  std::vector<MacroStep> down, loop, up;
  double interval = 100;
  bool release_loop = false;  // "Release": the loop follows the release list until a reset
};
// A macro on KEYCODE_M with the given trigger, KEYCODE_N as a second key with its own when `second_key`, and
// KEYCODE_R as its reset shortcut when `reset_key`; a second macro of the scene on keys of its own.
struct MacroSpec {
  std::string key = kMacroKey, second = kMacroSecondKey, reset = kMacroResetKey;
  std::vector<MacroStateSpec> states{1};
  Trigger trigger = Trigger::sync;
  bool second_key = false;
  Trigger second_trigger = Trigger::sync;
  bool reset_key = false;
};

struct MacroHost {
  std::function<double()> now;
  std::function<std::uint64_t()> order;        // the engine's order of setting timers, shared by the scene
  std::function<Phone(double, double)> place;  // device pixels to the phone
  std::function<Pct()> cursor;                 // percent
  std::function<bool()> slot_free;             // the finger table has a free slot
  std::function<std::pair<double, double>(double, double)> offset;  // a touch point's random offset, pixels
  std::function<void(Touch::Kind, Phone)> touch;                    // a report of the macro's finger
  std::function<std::optional<bool>()> aiming;                      // none: the scene has no Aiming control
  std::function<void(bool)> aim_switch;
  std::function<void(const std::string&, bool)> inject;
  std::function<void(const std::string&)> switch_scene;
  double width = 0, height = 0;
};

class MacroModel {
 public:
  MacroModel(MacroSpec spec, MacroHost host)
      : s_(std::move(spec)), h_(std::move(host)), trigger_(trigger_keys(s_), trigger_host()) {}

  // The trigger state of its keys: the routing hands it the macro's keys, and it delivers them to the macro.
  TriggerModel& trigger() { return trigger_; }

  // A release command: the trigger state forgets its presses (its pending Short releases still come), then the
  // macro stops where it stands.
  void reset() {
    trigger_.reset();
    reset_macro(false);
  }
  void dispose() {
    trigger_.dispose();
    disposed_ = true;
    reset_macro(false);
  }

  // The earliest of its timers and its trigger state's: when it is due and when it was set.
  std::optional<std::pair<double, std::uint64_t>> next_timer() const {
    const auto it = earliest();
    const auto mine = it == timers_.end() ? std::nullopt : std::optional(std::pair{it->due, it->seq});
    const auto keys = trigger_.next_timer();
    return !keys || (mine && *mine < *keys) ? mine : keys;
  }
  // The earliest timer fires (the scene fires the timers of all its controls one by one in the engine's order);
  // a scene switch is the host's to carry out.
  void fire_next() {
    const auto it = earliest();
    const auto keys = trigger_.next_timer();
    if (keys && (it == timers_.end() || *keys < std::pair{it->due, it->seq})) return trigger_.fire_next();
    if (it == timers_.end()) return;
    const Timer timer = *it;
    timers_.erase(it);
    if (timer.kind == Timer::scene) return h_.switch_scene(timer.name);
    on_timer(timer);
  }

  std::vector<Phone> fingers() const {
    std::vector<Phone> out;
    for (const auto& [id, f] : fingers_) out.push_back(f.at);
    return out;
  }
  // The scene switches set and not yet carried out, (due, order set, scene): a switch's timer holds the scene's
  // context rather than the macro, so it outlives the macro's disposal.
  std::vector<std::tuple<double, std::uint64_t, std::string>> scene_switches() const {
    std::vector<std::tuple<double, std::uint64_t, std::string>> out;
    for (const auto& t : timers_)
      if (t.kind == Timer::scene) out.emplace_back(t.due, t.seq, t.name);
    return out;
  }

 private:
  static constexpr double kShortcutTapMs = 30;
  static constexpr double kLoopMinPeriodMs = 10;

  // A finger of the macro: where it went down, in pixels, and where the phone saw it.
  struct Finger {
    double x = 0, y = 0;
    Phone at;
  };
  void put_down(std::uint64_t id, double x, double y) {
    fingers_[id] = {x, y, h_.place(x, y)};
    h_.touch(Touch::Kind::down, fingers_[id].at);
  }
  // Up where it was last reported, or at (x, y) placed as the phone is turned now.
  void take_up(std::uint64_t id, std::optional<std::pair<double, double>> at = std::nullopt) {
    const auto found = fingers_.find(id);
    if (found == fingers_.end()) return;
    h_.touch(Touch::Kind::up, at ? h_.place(at->first, at->second) : found->second.at);
    fingers_.erase(found);
  }

  enum class RunKind : std::uint8_t { press_list, press_then_loop, release_list, loop_pass };
  struct Run {
    RunKind kind = RunKind::press_list;
    std::size_t state = 0;
    bool has_loop = false;
    std::vector<MacroStep> list;
    enum class Pending : std::uint8_t { none, lift, release } pending = Pending::none;
    std::uint64_t finger = 0;
    std::string key;
    std::size_t index = 0;
    double started = 0;
  };
  struct Timer {
    enum Kind : std::uint8_t { resume, loop, scene } kind;
    double due;
    std::uint64_t seq, id, run;
    std::string name;
    std::uint64_t press_seq;
  };
  double now() const { return h_.now(); }
  std::vector<Timer>::const_iterator earliest() const {
    return std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return std::pair{a.due, a.seq} < std::pair{b.due, b.seq};
    });
  }
  static std::map<std::string, TriggerModel::Key> trigger_keys(const MacroSpec& s) {
    std::map<std::string, TriggerModel::Key> keys{{s.key, {s.trigger, true}}};
    if (s.second_key) keys[s.second] = {s.second_trigger, true};
    if (s.reset_key) keys[s.reset] = {Trigger::sync, false};
    return keys;
  }
  TriggerHost trigger_host() {
    return {[this] { return now(); }, [this] { return h_.order(); },
            [this](const std::string& key, bool down) { return down ? key_down(key) : key_up(key); }};
  }
  bool is_reset(const std::string& key) const { return s_.reset_key && key == s_.reset; }

  std::uint64_t schedule(double delay, Timer::Kind kind, std::uint64_t run, std::string name, std::uint64_t press_seq) {
    const std::uint64_t id = next_timer_++;
    // A wait below 0, or of no length at all (NaN), is none.
    timers_.push_back({kind, now() + (delay > 0 ? delay : 0), h_.order(), id, run, std::move(name), press_seq});
    return id;
  }
  void cancel(std::uint64_t id) {
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
  }

  void on_timer(const Timer& t) {
    switch (t.kind) {
      case Timer::resume: {
        const auto found = suspended_.find(t.run);
        if (found == suspended_.end()) return;
        Run run = std::move(found->second);
        suspended_.erase(found);
        return run_list(std::move(run));
      }
      case Timer::loop:
        if (disposed_) return;
        loop_started_[t.run] = now();
        return run_list(make_run(RunKind::loop_pass, t.run));
      case Timer::scene:
        return;  // the host's, from fire()
    }
  }

  // ---- the macro ----

  Run make_run(RunKind kind, std::size_t state) const {
    const MacroStateSpec& st = s_.states[state];
    Run run;
    run.kind = kind;
    run.state = state;
    run.started = now();
    switch (kind) {
      case RunKind::press_list:
      case RunKind::press_then_loop:
        run.list = st.down;
        break;
      case RunKind::release_list:
        run.list = st.up;
        run.has_loop = st.release_loop;
        break;
      case RunKind::loop_pass:
        run.list = st.loop;
        break;
    }
    return run;
  }
  // The run flags, by state and list: 0 press, 1 release, 2 loop pass.
  static int list_of(RunKind k) { return k == RunKind::release_list ? 1 : k == RunKind::loop_pass ? 2 : 0; }
  bool& flag(std::size_t state, int list) { return flags_[{state, list}]; }

  void key_down(const std::string& key) {
    if (disposed_) return;
    stopped_ = false;
    if (is_reset(key)) return reset_macro(true);
    key_held_ = true;
    if (flag(state_, 0)) return;  // this state's press list is still under way
    flag(state_, 0) = true;
    const bool hold = !s_.states[state_].release_loop;
    run_list(make_run(hold ? RunKind::press_then_loop : RunKind::press_list, state_));
  }
  void key_up(const std::string& key) {
    if (disposed_ || is_reset(key)) return;
    key_held_ = false;
    // Every "Hold" loop ends with the key (see the departures).
    for (auto it = loop_timers_.begin(); it != loop_timers_.end();) {
      if (s_.states[it->first].release_loop) {
        ++it;
        continue;
      }
      cancel(it->second);
      it = loop_timers_.erase(it);
    }
    if (flag(state_, 1)) return;
    flag(state_, 1) = true;
    run_list(make_run(RunKind::release_list, state_));
  }

  void run_list(Run run) {
    for (;;) {
      if (stopped_ || disposed_) return finish_run(run);
      const auto pending = std::exchange(run.pending, Run::Pending::none);
      if (pending == Run::Pending::lift) {
        if (const auto f = fingers_.find(run.finger); f != fingers_.end())
          take_up(run.finger, std::pair{f->second.x, f->second.y});
        continue;
      }
      if (pending == Run::Pending::release) {
        release_key(run.key);
        continue;
      }
      if (run.index >= run.list.size()) return finish_run(run);
      const MacroStep step = run.list[run.index++];
      switch (step.what) {
        case MacroDo::tap: {
          const auto [px, py] = h_.offset(std::trunc(step.at.x * h_.width / 100),
                                          std::trunc(step.at.y * h_.height / 100));
          if (h_.slot_free()) {
            run.finger = next_finger_++;
            put_down(run.finger, px, py);
            run.pending = Run::Pending::lift;
          }
          return suspend(std::move(run), step.ms);
        }
        case MacroDo::press:
          press_key(step.name);
          break;
        case MacroDo::release:
          run.pending = Run::Pending::release;
          run.key = step.name;
          break;
        case MacroDo::press_release:
          press_key(step.name);
          run.pending = Run::Pending::release;
          run.key = step.name;
          return suspend(std::move(run), kShortcutTapMs);
        case MacroDo::aim_on:
        case MacroDo::aim_off:
          if (h_.aiming()) h_.aim_switch(step.what == MacroDo::aim_on);
          break;
        case MacroDo::delay:
          return suspend(std::move(run), std::clamp(step.ms, 10.0, 10000.0));
        case MacroDo::scene:
          pending_scene_ = step.name;
          break;
        case MacroDo::reset:
          reset_macro(true);
          break;
        case MacroDo::empty:
          break;
      }
    }
  }

  void suspend(Run run, double delay) {
    const std::uint64_t id = next_run_++;
    const std::uint64_t timer = schedule(delay, Timer::resume, id, {}, 0);
    suspended_.emplace(id, std::move(run));
    suspended_timer_[id] = timer;
  }

  void finish_run(const Run& run) {
    flag(run.state, list_of(run.kind)) = false;
    if (pending_scene_ && !stopped_ && !disposed_)
      schedule(0, Timer::scene, 0, *std::exchange(pending_scene_, std::nullopt), 0);
    const MacroStateSpec& st = s_.states[run.state];
    switch (run.kind) {
      case RunKind::press_list:
        break;
      case RunKind::press_then_loop:
        // Not when the key came up meanwhile (see the departures), nor while this state's release list runs.
        if (stopped_ || !key_held_ || flag(run.state, 1)) break;
        if (!disposed_ && !st.loop.empty()) start_loop(run.state, 0);
        break;
      case RunKind::release_list:
        state_ = (state_ + 1) % s_.states.size();
        if (run.has_loop && !stopped_ && !disposed_ && !st.loop.empty()) start_loop(run.state, 0);
        break;
      case RunKind::loop_pass:
        if (now() > run.started) loop_started_.erase(run.state);  // it took time: its interval alone follows
        if (!stopped_ && loop_timers_.contains(run.state)) start_loop(run.state, st.interval);
        break;
    }
  }

  // One chain of passes per loop; a pass comes no sooner than 10 ms after the start of a pass still under way or
  // of one that took no time (see the departures).
  void start_loop(std::size_t state, double delay) {
    if (const auto last = loop_started_.find(state); last != loop_started_.end())
      delay = std::max(delay, last->second + kLoopMinPeriodMs - now());
    if (const auto found = loop_timers_.find(state); found != loop_timers_.end()) cancel(found->second);
    loop_timers_[state] = schedule(delay, Timer::loop, state, {}, 0);
  }

  std::pair<double, double> cursor_pixel() const {
    const Pct c = h_.cursor();
    return {std::trunc(c.x * h_.width / 100), std::trunc(c.y * h_.height / 100)};
  }
  bool primary_outside_aiming(const std::string& key) const {
    const auto aiming = h_.aiming();
    return key == "BUTTON_PRIMARY" && aiming && !*aiming;
  }
  void press_key(const std::string& key) {
    if (primary_outside_aiming(key)) {  // a touch at the cursor, no key
      const auto at = cursor_pixel();
      if (primary_) take_up(*std::exchange(primary_, std::nullopt), at);
      if (h_.slot_free()) {
        primary_ = next_finger_++;
        put_down(*primary_, at.first, at.second);
      }
      held_keys_.push_back(key);
      return;
    }
    h_.inject(key, true);
    held_keys_.push_back(key);
  }
  void release_key(const std::string& key) {
    const auto held = std::find(held_keys_.begin(), held_keys_.end(), key);
    if (primary_outside_aiming(key) && primary_) {
      take_up(*std::exchange(primary_, std::nullopt), cursor_pixel());
      if (held != held_keys_.end()) held_keys_.erase(held);
      return;
    }
    if (held != held_keys_.end()) held_keys_.erase(held);
    h_.inject(key, false);  // also a key the macro does not hold
  }

  void reset_macro(bool reset_index) {
    stopped_ = true;
    for (const auto& [state, id] : std::exchange(loop_timers_, {})) cancel(id);
    std::vector<Run> kept;
    for (auto& [id, run] : std::exchange(suspended_, {})) {
      cancel(suspended_timer_[id]);
      kept.push_back(std::move(run));
    }
    suspended_timer_.clear();
    while (!fingers_.empty()) take_up(fingers_.begin()->first);
    for (const auto& key : std::exchange(held_keys_, {})) h_.inject(key, false);
    flags_.clear();
    key_held_ = false;
    primary_.reset();
    if (reset_index) state_ = 0;
    // What a press made while the held keys came up (the macro's own key, say) comes up too.
    while (!fingers_.empty()) take_up(fingers_.begin()->first);
    for (const Run& run : kept)  // a release list cut short still moves the rotation on
      if (run.kind == RunKind::release_list) state_ = (state_ + 1) % s_.states.size();
  }

  MacroSpec s_;
  MacroHost h_;
  TriggerModel trigger_;
  // the macro
  std::vector<Timer> timers_;
  std::uint64_t next_timer_ = 1, next_run_ = 1, next_finger_ = 1;
  std::map<std::uint64_t, Run> suspended_;
  std::map<std::uint64_t, std::uint64_t> suspended_timer_;
  std::map<std::pair<std::size_t, int>, bool> flags_;
  std::map<std::size_t, std::uint64_t> loop_timers_;
  std::map<std::size_t, double> loop_started_;
  std::map<std::uint64_t, Finger> fingers_;
  std::optional<std::uint64_t> primary_;
  std::vector<std::string> held_keys_;
  std::optional<std::string> pending_scene_;
  std::size_t state_ = 0;
  bool stopped_ = false, disposed_ = false, key_held_ = false;
};

}  // namespace tovix_lib::runtime_engine::testing::model
