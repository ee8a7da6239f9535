#pragma once
// Drives the engine and the reference model (reference_model.hpp) side by side on fake time, through a sequence
// read from bytes: two scenes of the model's family (Taps of every mode, one on a modifier combination, one on a
// simultaneous pair, a Dpad stepping plainly or human-like with jitter and a held or toggled radius key (that may
// take the radius to nothing), a swipe of every direction, mode and trigger type, a macro of up to three states
// whose lists hold every command, press its own key and the radius key and may switch scenes, one or two Aiming
// controls of every re-centre mode with a FreeLook, random offsets of the scene or the profile), then keys, key
// pairs, motion, the cursor's position and taps, orientation and transform changes, releases, loads, stop and start,
// and time. The engine runs on its own thread, started and stopped by the bridge as the program does; after every
// pass of it the driver checks each control's reports of the pass against the model's and that its fingers are on
// the phone exactly where the model says. The property test and the fuzz target share it.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sched.h>

#include "engine/bridge.hpp"
#include "engine/engine.hpp"
#include "engine/testing/fakes.hpp"
#include "engine/testing/reference_model.hpp"
#include "engine/testing/sequence_driver.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib::runtime_engine::testing::model {

inline constexpr std::array<const char*, 16> kModelKeys{
    "KEYCODE_Q", "KEYCODE_E",     "KEYCODE_SHIFT_LEFT", "KEYCODE_A",         "KEYCODE_D", "KEYCODE_I",
    "KEYCODE_K", "KEYCODE_J",     "KEYCODE_L",          "KEYCODE_U",         "KEYCODE_S", "KEYCODE_M",
    "KEYCODE_R", "KEYCODE_GRAVE", "BUTTON_PRIMARY",     "BUTTON_SCROLL_DOWN"};
inline constexpr std::array<double, 15> kModelSteps{0, 1, 5, 8, 10, 16, 20, 30, 49, 50, 75, 100, 299, 300, 1000};
inline constexpr std::array<double, 11> kModelMotions{0, 1, -1, 2, -2, 3, -3, 10, -10, 200, -200};
inline constexpr std::array<const char*, 3> kTriggers{"Sync", "Short", "Long"};
inline constexpr std::array<double, 5> kGridX{10, 30, 50, 70, 90};
inline constexpr std::array<double, 5> kGridY{15, 40, 60, 80, 95};
// Swaps, scales, mirrors, and matrices whose b and d differ (a turn, a shear), so a transposed matrix shows.
inline constexpr std::array<std::array<double, 6>, 5> kTransforms{{{0, 1, 0, 1, 0, 0},
                                                                   {0.5, 0, 10, 0, 0.8, 5},
                                                                   {-1, 0, 100, 0, 1, 0},
                                                                   {0, -1, 100, 1, 0, 0},
                                                                   {0.9, 0.2, 2, -0.1, 1.1, 3}}};

// Whose points the grid gives: each its own.
enum class Whose : std::uint8_t { tap, chord, dpad, swipe, macro, aim, look, cursor, pointer, aim2, macro2 };

enum class ModelOp : std::uint8_t {
  key,
  key2,
  key3,
  key4,
  macro_key,
  pair,
  overlap,
  motion,
  look,
  wheel,
  cursor,
  cursor_at,
  orientation,
  transform,
  release_all,
  release_keyboard,
  release_mouse,
  load,
  stop_start,
  advance,
  advance2,
  advance3,
  count
};

// The phone's view of every contact: down or not, where the last report put it, and each report that put a
// finger down, moved it or lifted it, with a number for each finger that went down on the contact. It checks the finger
// table's rules as the reports come: a finger goes down on the lowest free contact, every report carries the
// number of contacts down, and a finger going down or up is followed by every other contact down, in contact
// order, where it stands.
class PhoneSink final : public bridge::HidReportSink {
 public:
  void send_report(std::uint16_t hid_id, std::span<const std::uint8_t> r) override {
    if (hid_id != bridge::kTouchHidId || r.size() != 11) return;
    const auto u32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(r[at]) | static_cast<std::uint32_t>(r[at + 1]) << 8 |
             static_cast<std::uint32_t>(r[at + 2]) << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
    };
    const std::size_t c = r[1];
    if (active_due_) fault(fmt::format("no touch-active {} after the report that made it so", *active_due_));
    if (c >= kFingerSlots) return fault(fmt::format("a report for contact {}", c));
    const Phone p{u32(2), u32(6)};
    const bool tip = r[0] == 1;
    if (!resend_.empty()) {
      const std::size_t expected = resend_.front();
      resend_.erase(resend_.begin());
      if (!tip || c != expected || p != at[c] || r[10] != resend_count_)
        fault(fmt::format("contact {} re-sent where contact {} was due, as it stood", c, expected));
      return;
    }
    Touch::Kind kind = Touch::Kind::move;
    if (tip && !down[c]) {
      kind = Touch::Kind::down;
      for (std::size_t i = 0; i < c; ++i)
        if (!down[i]) fault(fmt::format("a finger down on contact {} while contact {} is free", c, i));
      finger[c] = ++fingers;
    } else if (!tip) {
      if (!down[c]) fault(fmt::format("a lift of contact {}, which is up", c));
      kind = Touch::Kind::up;
    }
    down[c] = tip;
    at[c] = p;
    touches.push_back({finger[c], {kind, p}});
    const auto count = static_cast<std::size_t>(std::count(down.begin(), down.end(), true));
    if (r[10] != count) fault(fmt::format("count {} while the phone holds {}", r[10], count));
    // The mapping window hears at once when the phone goes from no finger to some, and back.
    if (touching_ != (count > 0)) active_due_ = touching_ = count > 0;
    if (kind == Touch::Kind::move) return;
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (i != c && down[i]) resend_.push_back(i);
    resend_count_ = r[10];
  }
  // The engine's events to the mapping window, as they come between the reports.
  void event(std::string_view name, std::string_view payload) {
    const bool on = payload == "true";
    if (name == bridge::kAimingEvent) return aiming.push_back(on);
    if (name != bridge::kTouchActiveEvent) return;
    if (active_due_ != on) fault(fmt::format("touch-active {} where the reports say otherwise", payload));
    active_due_.reset();
  }
  // Called after each pass: the re-sends of the last change all came, and its touch-active event.
  void pass_done() {
    if (!resend_.empty()) fault(fmt::format("contact {} not re-sent", resend_.front()));
    if (active_due_) fault(fmt::format("no touch-active {} after the report that made it so", *active_due_));
  }
  void fault(std::string what) {
    if (broken.empty()) broken = std::move(what);
  }

  std::array<bool, kFingerSlots> down{};
  std::array<Phone, kFingerSlots> at{};
  std::array<std::uint64_t, kFingerSlots> finger{};  // the finger on each contact, numbered as they went down
  std::uint64_t fingers = 0;
  std::vector<std::pair<std::uint64_t, Touch>> touches;  // since the last check, by finger
  std::vector<bool> aiming;                              // the aiming events since the last check
  std::string broken;

 private:
  bool touching_ = false;
  std::optional<bool> active_due_;  // a touch-active event the last report calls for
  std::vector<std::size_t> resend_;
  std::uint8_t resend_count_ = 0;
};

// The engine's events, into the phone's view: they are checked where they come between its reports.
class PhoneEvents final : public bridge::EventEmitter {
 public:
  explicit PhoneEvents(std::shared_ptr<PhoneSink> sink) : sink_(std::move(sink)) {}
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    if (label == bridge::kMappingWindow) sink_->event(event, payload);
  }

 private:
  std::shared_ptr<PhoneSink> sink_;
};

// The engine thread's clock where the driver runs the engine through the bridge: the fake clock, counting each
// time the thread settles into its wait for the next command after a pass (a pass reads the clock; a wake-up that
// brings it back to the same wait without a pass does not), and the deadline of that wait.
class SettlingClock final : public tovix::Clock {
 public:
  explicit SettlingClock(std::shared_ptr<const tovix::Clock> fake) : fake_(std::move(fake)) {}
  time_point now() const override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return fake_->now();
  }
  wall_time wall_now() const override { return fake_->wall_now(); }
  void sleep_for(std::chrono::milliseconds duration) const override { fake_->sleep_for(duration); }
  bool wait_until(time_point deadline, std::stop_token stop) const override {
    return fake_->wait_until(deadline, stop);
  }
  bool wait_on(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
               time_point deadline) const override {
    if (fake_->now() < deadline) {
      bool settled = false;
      {
        std::lock_guard guard(mutex_);
        if (const auto reads = reads_.load(std::memory_order_relaxed); reads != reads_when_settled_) {
          reads_when_settled_ = reads;
          ++settled_;
          deadline_ = deadline;
          settled = true;
        }
      }
      // After the lock is let go, so that the driver, woken, does not stop at once on it.
      if (settled) settled_changed_.notify_all();
    }
    return fake_->wait_on(changed, lock, deadline);
  }
  std::uint64_t settled() const {
    std::lock_guard guard(mutex_);
    return settled_;
  }
  // Waits (in real time, at most `limit`) until the thread settles after count `since`; the deadline it waits for.
  std::optional<time_point> settled_after(std::uint64_t since, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    if (!settled_changed_.wait_for(lock, limit, [&] { return settled_ > since; })) return std::nullopt;
    return deadline_;
  }

 private:
  std::shared_ptr<const tovix::Clock> fake_;
  mutable std::atomic<std::uint64_t> reads_{0};  // of the engine thread
  mutable std::mutex mutex_;                     // guards the counts below and deadline_
  mutable std::condition_variable settled_changed_;
  mutable std::uint64_t reads_when_settled_ = 0, settled_ = 0;
  mutable time_point deadline_{};
};

// The driver and the engine thread take turns and never run at once, so they share one core for a sequence: across
// two, each hand-over wakes an idle core, which on a virtual machine costs tens of microseconds a pass. Both run as
// batch threads there, so that the thread a hand-over wakes waits for the other to block rather than preempting it
// while it still holds the lock it has just signalled under. The driver's own core and policy come back at the end
// of the sequence; the next one lands wherever the scheduler puts the driver then.
class SharedCore {
 public:
  SharedCore() {
    if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0) return;
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    CPU_ZERO(&one_);
    CPU_SET(cpu, &one_);
    if (sched_setaffinity(0, sizeof(one_), &one_) != 0) return;
    pinned_ = true;
    policy_ = sched_getscheduler(0);
    batch_ = policy_ >= 0 && sched_getparam(0, &param_) == 0 && to_batch();
  }
  ~SharedCore() {
    if (batch_) sched_setscheduler(0, policy_, &param_);
    if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
  }
  SharedCore(const SharedCore&) = delete;
  SharedCore& operator=(const SharedCore&) = delete;
  // Puts the calling thread (the engine's) on the driver's core, as a batch thread.
  void join() const {
    if (pinned_) sched_setaffinity(0, sizeof(one_), &one_);
    if (batch_) to_batch();
  }

 private:
  static bool to_batch() {
    const sched_param none{};
    return sched_setscheduler(0, SCHED_BATCH, &none) == 0;
  }

  cpu_set_t saved_{}, one_{};
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool pinned_ = false, batch_ = false;
};

// The engine thread's own tables as its thread copied them between two passes: which contacts its finger table
// holds, and how many mappers its scene has.
struct EngineTables {
  std::array<bool, kFingerSlots> held{};
  std::size_t mappers = 0;
};

class ModelDriver {
 public:
  explicit ModelDriver(std::span<const std::uint8_t> data) : in_(data) {}

  // Empty when the engine agreed with the model throughout, else where they parted and the steps before.
  std::string run() {
    try {
      scenes_ = {read_scene("S"), read_scene("T")};
      scenes_[1].width = scenes_[0].width;  // the device's size is the payload's
      scenes_[1].height = scenes_[0].height;
      global_ = read_global_offset();
      // The payload names the second scene as the active one, the first, a scene it does not have, or none.
      active_id_ = std::array<const char*, 4>{"", "T", "S", "X"}[in_.pick(4)];
      // The engine's own random stream from a seed of the sequence's: the model replays it number by number, every
      // offset and every step of a Dpad, in the order the controls draw.
      seed_ = 1 + in_.byte();
      model_.emplace(scenes_, global_, std::string_view(active_id_) == "T" ? 1 : 0);
      model_->set_seed(seed_);
      payload_json_ = payload_json();
      start();
      command("load", command::Load{payload()});
      for (std::size_t i = 0; i < 300 && !in_.done() && failure_.empty(); ++i) one_step();
      if (failure_.empty()) settle();
    } catch (const std::exception& e) {
      fail(std::string("the engine failed: ") + e.what());
    }
    return failure_.empty() ? std::string() : sequence::failure_report(failure_, payload_json_, log_);
  }

 private:
  // ---- the scene ----------------------------------------------------------------------------------------------

  // A point of the grid, moved by 1 % a step for each of `whose` (a control, the cursor's touch, the pointer), so
  // that no two of them put a finger down at one place: which control a finger is, the driver finds by its place.
  Pct point(Whose whose) {
    const double by = whose == Whose::aim2     ? -1
                      : whose == Whose::macro2 ? -2
                                               : static_cast<double>(whose);  // kept on the screen
    return {in_.from(kGridX) + by, in_.from(kGridY) + by};
  }

  SceneSpec read_scene(const char* name) {
    SceneSpec s;
    s.name = name;
    static constexpr std::array<std::pair<double, double>, 6> screens{
        {{1000, 2000}, {1080, 1920}, {2000, 1000}, {720, 1280}, {2400, 1080}, {333, 777}}};
    std::tie(s.width, s.height) = screens[in_.pick(screens.size())];
    std::uint8_t present = in_.byte();
    if ((present & 127) == 0) present = 1;
    if (present & 1) {
      TapSpec t;
      t.kind = static_cast<TapKind>(in_.pick(6));
      t.interval = std::array<double, 4>{10, 50, 100, 0}[in_.pick(4)];
      t.duration = std::array<double, 7>{10, 30, 100, 150, 0, -10, kNaN}[in_.pick(7)];
      t.trigger = static_cast<Trigger>(in_.pick(3));  // which a Tap does not heed
      t.at = point(Whose::tap);
      // Half the Taps have a second key; a quarter a modifier combination.
      const std::uint8_t keys = in_.byte();
      t.with_shift = keys < 64;
      t.two_keys = keys >= 128;
      t.second = keys >= 224   ? "BUTTON_PRIMARY"
                 : keys >= 208 ? "BUTTON_SCROLL_UP"
                 : keys >= 192 ? "BUTTON_SCROLL_DOWN"
                               : "KEYCODE_E";
      s.tap = t;
    }
    if (present & 2) s.chord = ChordSpec{point(Whose::chord)};
    if (present & 4) {
      DpadSpec d;
      d.at = point(Whose::dpad);
      d.radius = std::array<double, 2>{10, 20}[in_.pick(2)];
      d.angle = std::array<double, 2>{45, 30}[in_.pick(2)];
      d.release_delay = std::array<double, 5>{0, 30, 100, 49, 1000}[in_.pick(5)];
      d.frequency = std::array<double, 4>{100, 50, 60, 0}[in_.pick(4)];
      d.left_on_up = in_.chance(40);
      d.radius_key = in_.chance(128);
      d.toggle_radius = in_.chance(80);
      // A step out, a smaller one, or, as often as those, one back to no radius at all, where the jitter has nothing
      // to wander around.
      d.radius_step = std::array<double, 4>{10, 5, -d.radius, -d.radius}[in_.pick(4)];
      // Steps that jump straight to the target, the editor's, small ones, sizes of 0 (the defaults of a path),
      // negative ones, and ones so small that a path would take far more points than it may hold.
      static constexpr std::array<std::pair<double, double>, 6> steps{
          {{1e6, 1e6}, {50, 80}, {5, 20}, {0, 0}, {-5, -20}, {0.01, 0.02}}};
      std::tie(d.min_step, d.max_step) = steps[in_.pick(steps.size())];
      d.human = in_.chance(128);
      d.jitter = in_.chance(128);
      d.jitter_amplitude = std::array<double, 2>{2, 5}[in_.pick(2)];
      d.jitter_period = std::array<double, 3>{100, 500, 5}[in_.pick(3)];
      // Now and then one that moves human-like with jitter and whose held radius key takes the radius to nothing:
      // the finger comes back to where it went down, and its jitter has nothing to wander around.
      if (in_.chance(40)) {
        d.human = d.jitter = d.radius_key = true;
        d.toggle_radius = false;
        d.radius_step = -d.radius;
      }
      s.dpad = d;
    }
    if (present & 8) {
      SwipeSpec w;
      w.from = point(Whose::swipe);
      w.to = point(Whose::swipe);
      w.duration = std::array<double, 6>{8, 24, 100, 0, -100, kNaN}[in_.pick(6)];
      w.kind = static_cast<SwipeKind>(in_.pick(3));
      w.trigger = static_cast<Trigger>(in_.pick(3));
      w.direction = static_cast<SwipeDirection>(in_.pick(4));
      // Offsets that leave the screen too, where the steps keep to its edge.
      w.offset = std::array<Pct, 4>{{{20, 20}, {-15, 5}, {60, -70}, {0, 30}}}[in_.pick(4)];
      // A second key of its own trigger type: a plain one, the primary button (which swipes only in aiming mode),
      // or the simultaneous pair where no pair's Tap has it.
      const std::size_t second = in_.pick(5);
      if (second >= 2)
        w.second = second == 4 && !(present & 2) ? kPairKey : second == 3 ? "BUTTON_PRIMARY" : "KEYCODE_F";
      w.second_trigger = static_cast<Trigger>(in_.pick(3));
      s.swipe = w;
    }
    if (present & 16) s.macro = read_macro(s, Whose::macro);
    // A second macro, on a key of its own or on the first one's.
    if ((present & 16) && in_.chance(64)) {
      s.macro2 = read_macro(s, Whose::macro2);
      s.macro2->key = in_.chance(128) ? kMacro2Key : kMacroKey;
      s.macro2->reset = kMacro2ResetKey;
      s.macro2->second_key = false;
    }
    if (present & 32) s.aim = read_aim(Whose::aim);
    // A second Aiming control, on a key of its own or on the first one's.
    if (present & 128) {
      s.aim2 = read_aim(Whose::aim2);
      if (in_.chance(128)) s.aim2->key = kAim2Key;
    }
    if (present & 64) {
      FreeLookSpec f;
      f.at = point(Whose::look);
      // Never the Aiming control's, so a motion shows whose sensitivity moved the finger.
      f.sensitivity = std::array<double, 3>{0.7, 2, 2.5}[in_.pick(3)];
      f.sensitivity_y = in_.chance(128) ? f.sensitivity : std::array<double, 2>{0.2, 3}[in_.pick(2)];
      f.radius = std::array<double, 2>{10, 30}[in_.pick(2)];
      f.has_boundary = in_.chance(170);
      f.mode = static_cast<Recentre>(in_.pick(3));
      f.recentre_delay = std::array<double, 2>{0, 30}[in_.pick(2)];
      f.enter_delay = std::array<double, 3>{0, 20, 50}[in_.pick(3)];
      f.exit_delay = std::array<double, 3>{0, 20, 50}[in_.pick(3)];
      s.look = f;
    }
    // The random offset: the scene's own, or the profile's.
    const std::size_t on = in_.pick(3);
    if (on < 2) s.offset.on = on == 0;
    if (in_.chance(160)) s.offset.amount = std::array<double, 5>{0.5, 2, 5, 9, -1}[in_.pick(5)];
    return s;
  }

  AimSpec read_aim(Whose whose) {
    AimSpec a;
    a.at = point(whose);
    a.sensitivity = std::array<double, 4>{0.3, 0.5, 1, 1.5}[in_.pick(4)];
    a.sensitivity_y = in_.chance(128) ? a.sensitivity : std::array<double, 3>{0.4, 1, 2}[in_.pick(3)];
    a.radius = std::array<double, 2>{10, 30}[in_.pick(2)];
    a.has_boundary = in_.chance(170);
    a.mode = static_cast<Recentre>(in_.pick(3));
    a.recentre_delay = std::array<double, 3>{0, 30, 100}[in_.pick(3)];
    a.auto_release = in_.chance(128);
    a.auto_release_delay = std::array<double, 3>{50, 300, 0}[in_.pick(3)];
    return a;
  }

  OffsetSpec read_global_offset() {
    OffsetSpec g;
    const std::size_t on = in_.pick(3);
    if (on < 2) g.on = on == 0;
    if (in_.chance(128)) g.amount = std::array<double, 3>{1, 3, 0.5}[in_.pick(3)];
    return g;
  }

  // A macro of one to three states, each list a few commands of every kind; the keys its commands press are one
  // bound to nothing, and the Tap's key or the primary button where the Tap holds its finger while it is held.
  MacroSpec read_macro(const SceneSpec& s, Whose whose) {
    MacroSpec m;
    m.trigger = static_cast<Trigger>(in_.pick(3));
    m.reset_key = in_.chance(100);
    m.second_key = in_.chance(64);
    m.second_trigger = static_cast<Trigger>(in_.pick(3));
    std::vector<std::string> keys{"KEYCODE_Z", kMacroKey, kMacro2Key};
    if (m.second_key) keys.emplace_back(kMacroSecondKey);
    if (s.swipe) keys.emplace_back("KEYCODE_S");
    if (s.dpad && s.dpad->radius_key) keys.emplace_back("KEYCODE_U");  // pressed again while the player holds it
    const bool plain_tap = s.tap && s.tap->kind == TapKind::sync;
    if (plain_tap && !s.tap->with_shift) keys.emplace_back("KEYCODE_Q");
    if (!s.tap || !s.tap->two_keys || plain_tap || std::string_view(s.tap->second) != "BUTTON_PRIMARY")
      keys.emplace_back("BUTTON_PRIMARY");
    const auto list = [&](std::size_t most) {
      std::vector<MacroStep> out(in_.pick(most + 1));
      for (auto& step : out) {
        step.what = static_cast<MacroDo>(in_.pick(static_cast<std::size_t>(MacroDo::empty) + 1));
        step.at = point(whose);
        switch (step.what) {
          case MacroDo::tap:
            step.ms = std::array<double, 7>{50, 10, 30, 0, -5, 4, kNaN}[in_.pick(7)];
            break;
          case MacroDo::delay:
            step.ms = std::array<double, 4>{30, 5, 100, 20000}[in_.pick(4)];
            break;
          case MacroDo::press:
          case MacroDo::release:
          case MacroDo::press_release:
            step.name = keys[in_.pick(keys.size())];
            break;
          case MacroDo::scene:
            step.name = std::array<const char*, 3>{"T", "S", "X"}[in_.pick(3)];
            break;
          default:
            break;
        }
      }
      return out;
    };
    m.states.resize(1 + in_.pick(3));
    for (std::size_t k = 0; k < m.states.size(); ++k) {
      auto& st = m.states[k];
      st.down = list(3);
      // Mostly a tap of the state's own, so that the states' lists differ and which one runs shows.
      if (in_.chance(200)) {
        const auto by = whose == Whose::macro2 ? -2 : static_cast<double>(whose);
        const MacroStep own{MacroDo::tap, {kGridX[k] + by, kGridY[k] + by}, 10, {}};
        st.down.insert(in_.chance(128) ? st.down.begin() : st.down.end(), own);
      }
      st.loop = list(2);
      // Now and then a loop of one quick tap, whose passes take time but less than the spacing of passes that take
      // none.
      if (in_.chance(40)) st.loop = {{MacroDo::tap, point(whose), 4, {}}};
      st.up = list(2);
      // Now and then the swipe's key pressed and let go in one instant, before a swipe's first touch can come.
      if (s.swipe && in_.chance(24)) {
        auto& into = in_.chance(128) ? st.down : st.up;
        into.insert(into.begin(), {{MacroDo::press, {}, 0, "KEYCODE_S"}, {MacroDo::release, {}, 0, "KEYCODE_S"}});
      }
      // Now and then lists that switch away after a pause and back after the same pause: the macro's key pressed
      // and released in one instant, both lists end together and set two switches, and the second is still due
      // once the first has disposed the macro.
      if (in_.chance(24)) {
        const std::string away = s.name == "S" ? "T" : "S";
        st.down = {{MacroDo::delay, {}, 30, {}}, {MacroDo::scene, {}, 0, away}};
        st.up = {{MacroDo::delay, {}, 30, {}}, {MacroDo::scene, {}, 0, s.name}};
        // Half of them in aiming mode, which the switches carry over to the other scene's Aiming control.
        if (in_.chance(128)) st.down.insert(st.down.begin(), {MacroDo::aim_on, {}, 0, {}});
      }
      // Now and then a press list that begins by pressing the Dpad's radius key, which the player may hold.
      if (s.dpad && s.dpad->radius_key && in_.chance(64))
        st.down.insert(st.down.begin(),
                       {in_.chance(128) ? MacroDo::press : MacroDo::press_release, {}, 0, "KEYCODE_U"});
      // Now and then a press list that presses it twice in a row, without a release between.
      if (s.dpad && s.dpad->radius_key && in_.chance(40))
        st.down.insert(st.down.begin(), 2, {MacroDo::press, {}, 0, "KEYCODE_U"});
      st.interval = std::array<double, 3>{100, 20, 0}[in_.pick(3)];
      st.release_loop = in_.chance(80);
    }
    // Now and then a "Short" macro whose every state taps and then holds the macro's own key, and whose release
    // lists reset it after a pause and then tap. The reset lets the key go, a quick press of the macro in that
    // instant: the press list's tap goes down again and the reset lifts it, and the release list goes on to its
    // tap, which takes the contact of the one lifted before that one's time is up.
    if (in_.chance(40)) {
      m.trigger = Trigger::short_press;
      const auto by = whose == Whose::macro2 ? -2 : static_cast<double>(whose);
      for (std::size_t k = 0; k < m.states.size(); ++k) {
        auto& st = m.states[k];
        st.down = {{MacroDo::tap, {kGridX[k] + by, kGridY[k] + by}, 50, {}}, {MacroDo::press, {}, 0, m.key}};
        st.up = {{MacroDo::delay, {}, 60, {}},
                 {MacroDo::reset, {}, 0, {}},
                 {MacroDo::tap, {kGridX[k + 1] + by, kGridY[k + 1] + by}, 100, {}}};
      }
    }
    return m;
  }

  // JSON has no NaN, a record built in code may: the payload's text shows one as NaN, which is read as a
  // stand-in number and turned back to NaN in the parsed tree.
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  static constexpr std::string_view kNanText = ":NaN", kNanStandIn = ":-1.5e-300";
  static std::string number(double v) { return std::isnan(v) ? std::string(kNanText.substr(1)) : fmt::format("{}", v); }
  static std::string with_nan_stand_ins(std::string text) {
    for (auto at = text.find(kNanText); at != std::string::npos; at = text.find(kNanText, at))
      text.replace(at, kNanText.size(), kNanStandIn);
    return text;
  }
  static void nan_back(tovix::json::Value& v) {
    if (v.is_number() && v.as_double() == -1.5e-300) {
      v = tovix::json::Value::floating(kNaN);
    } else if (v.is_array()) {
      for (auto& item : v.mutable_items()) nan_back(item);
    } else if (v.is_object()) {
      for (auto& member : v.mutable_members()) nan_back(member.value);
    }
  }

  static std::string pos(Pct p) { return fmt::format(R"({{"x":{},"y":{}}})", p.x, p.y); }
  static std::string key_json(const char* name, const char* modifier = "", bool simultaneous = false,
                              const char* trigger = "Sync") {
    return fmt::format(R"({{"keyName":"{}","modifier":"{}","isSimultaneous":{},"triggerType":"{}"}})", name, modifier,
                       simultaneous, trigger);
  }
  static std::string step_json(const MacroStep& s) {
    const auto shortcut = [&](const char* action) {
      return fmt::format(R"({{"commandType":"ShortcutCommand","shortcut":{}{}}})", key_json(s.name.c_str()), action);
    };
    switch (s.what) {
      case MacroDo::tap:
        return fmt::format(R"({{"commandType":"TapCommand","position":{},"duration":{}}})", pos(s.at), number(s.ms));
      case MacroDo::press:
        return shortcut(R"(,"action":"Down")");
      case MacroDo::release:
        return shortcut(R"(,"action":"Up")");
      case MacroDo::press_release:
        return shortcut("");  // "DownAndUp" when none is given
      case MacroDo::aim_on:
        return R"({"commandType":"AimingModeCommand","aimingType":"On","position":{"x":50,"y":50}})";
      case MacroDo::aim_off:
        return R"({"commandType":"AimingModeCommand","aimingType":"Off"})";
      case MacroDo::delay:
        return fmt::format(R"({{"commandType":"DelayCommand","delay":{}}})", s.ms);
      case MacroDo::scene:
        return fmt::format(R"({{"commandType":"SwitchSceneCommand","sceneName":"{}"}})", s.name);
      case MacroDo::reset:
        return R"({"commandType":"ResetCommand"})";
      case MacroDo::empty:
        break;
    }
    return R"({"commandType":"RepeatCommand","delay":50})";  // a kind the engine does not read
  }
  static std::string list_json(const std::vector<MacroStep>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + step_json(s);
    return "[" + out + "]";
  }

  static std::string macro_json(const MacroSpec& c) {
    std::string states;
    for (const auto& st : c.states)
      states += fmt::format(R"({}{{"keyDownCommands":{},"loopCommands":{},"keyUpCommands":{},"loopInterval":{},)"
                            R"("loopType":"{}"}})",
                            states.empty() ? "" : ",", list_json(st.down), list_json(st.loop), list_json(st.up),
                            st.interval, st.release_loop ? "Release" : "Hold");
    const std::string k = key_json(c.key.c_str(), "", false, kTriggers[static_cast<std::size_t>(c.trigger)]);
    const std::string n = c.second_key ? "," + key_json(c.second.c_str(), "", false,
                                                        kTriggers[static_cast<std::size_t>(c.second_trigger)])
                                       : "";
    const std::string r = key_json(c.reset.c_str());
    return fmt::format(R"({{"mappingType":"Macro","shortcut":{},"shortcuts":[{}{}{}],{}"states":[{}]}})", k, k, n,
                       c.reset_key ? "," + r : "", c.reset_key ? R"("resetShortcut":)" + r + "," : "", states);
  }

  // One scene's mappings, the controls they make in scene order, and its keys.
  std::string scene_json(const SceneSpec& scene, std::vector<Control>& controls) {
    std::vector<std::string> m;
    const auto keys_of = [&](std::initializer_list<const char*> names) {
      scene_keys_.insert(scene_keys_.end(), names);
    };
    if (scene.tap) keys_of({"KEYCODE_Q", "KEYCODE_Q", scene.tap->second, "KEYCODE_SHIFT_LEFT"});
    if (scene.chord) keys_of({"KEYCODE_A", "KEYCODE_D"});
    if (scene.dpad) keys_of({"KEYCODE_I", "KEYCODE_K", "KEYCODE_J", "KEYCODE_L", "KEYCODE_U", "KEYCODE_U"});
    if (scene.swipe) keys_of({"KEYCODE_S", "KEYCODE_S"});
    if (scene.swipe && scene.swipe->second == "KEYCODE_F") keys_of({"KEYCODE_F"});
    if (scene.swipe && scene.swipe->second == "BUTTON_PRIMARY") keys_of({"BUTTON_PRIMARY"});
    if (scene.swipe && scene.swipe->second == kPairKey) keys_of({"KEYCODE_A", "KEYCODE_D"});
    if (scene.macro) keys_of({"KEYCODE_M", "KEYCODE_M", "KEYCODE_M"});
    if (scene.macro && scene.macro->second_key) keys_of({kMacroSecondKey, kMacroSecondKey});
    if (scene.macro && scene.macro->reset_key) keys_of({"KEYCODE_R"});
    if (scene.macro2) keys_of({kMacro2Key, kMacro2Key});
    if (scene.macro2 && scene.macro2->reset_key) keys_of({kMacro2ResetKey});
    // Aiming mode takes a press and release of its key before any motion counts, a FreeLook another key on top.
    if (scene.aim) keys_of({"KEYCODE_GRAVE", "KEYCODE_GRAVE", "KEYCODE_GRAVE", "KEYCODE_GRAVE"});
    if (scene.aim2) keys_of({scene.aim2->key, scene.aim2->key, scene.aim2->key});
    if (scene.look) keys_of({kLookKey});
    if (const auto& t = scene.tap) {
      static constexpr std::array<const char*, 6> modes{"Sync", "Interval", "SingleOnDown", "Single", "Long", "Long"};
      const char* trigger = kTriggers[static_cast<std::size_t>(t->trigger)];
      const std::string q = t->with_shift ? key_json("KEYCODE_Q", "KEYCODE_SHIFT_LEFT", false, trigger)
                                          : key_json("KEYCODE_Q", "", false, trigger);
      std::string keys = q + (t->two_keys ? "," + key_json(t->second, "", false, trigger) : "");
      m.push_back(fmt::format(R"({{"mappingType":"Tap","position":{},"shortcut":{},"shortcuts":[{}],"mode":"{}",)"
                              R"("interval":{},"duration":{},"syncReleaseWhileLongPress":{}}})",
                              pos(t->at), q, keys, modes[static_cast<std::size_t>(t->kind)], t->interval,
                              number(t->duration), t->kind == TapKind::long_hold));
      controls.push_back(Control::tap);
    }
    if (const auto& c = scene.chord) {
      const std::string k = key_json("KEYCODE_A", "KEYCODE_D", true);
      m.push_back(fmt::format(R"({{"mappingType":"Tap","position":{},"shortcut":{},"shortcuts":[{}],"mode":"Sync"}})",
                              pos(c->at), k, k));
      controls.push_back(Control::chord);
    }
    if (const auto& d = scene.dpad) {
      const char* left = d->left_on_up ? "KEYCODE_I" : "KEYCODE_J";
      std::string keys = key_json("KEYCODE_I") + "," + key_json("KEYCODE_K") + "," +
                         (d->left_on_up ? "" : key_json("KEYCODE_J") + ",") + key_json("KEYCODE_L") +
                         (d->radius_key ? "," + key_json("KEYCODE_U") : "");
      m.push_back(fmt::format(
          R"({{"mappingType":"Dpad","position":{},"radius":{},"radiusOffsetValue":{},"angle":{},"releaseDelay":{},)"
          R"("frequency":{},"minStepSize":{},"maxStepSize":{},"enableHumanLikeMovement":{},"randomOffset":{},)"
          R"("enableJitter":{},"jitterAmplitude":{},"jitterPeriodMs":{},"enableRadiusChange":{},)"
          R"("holdToChangeRadius":{},"changeRadiusShortcut":{},)"
          R"("up":{},"down":{},"left":{},"right":{},"shortcut":{},"shortcuts":[{}]}})",
          pos(d->at), d->radius, d->radius_step, d->angle, d->release_delay, d->frequency, d->min_step, d->max_step,
          d->human, d->random_offset, d->jitter, d->jitter_amplitude, d->jitter_period, d->radius_key,
          !d->toggle_radius, key_json("KEYCODE_U"), key_json("KEYCODE_I"), key_json("KEYCODE_K"), key_json(left),
          key_json("KEYCODE_L"), key_json("KEYCODE_I"), keys));
      controls.push_back(Control::dpad);
    }
    if (const auto& w = scene.swipe) {
      static constexpr std::array<const char*, 3> modes{"Instant", "SwipeThenHold", "HoldThenSwipe"};
      const std::string k = key_json("KEYCODE_S", "", false, kTriggers[static_cast<std::size_t>(w->trigger)]);
      const char* second_trigger = kTriggers[static_cast<std::size_t>(w->second_trigger)];
      std::string keys = k;
      if (w->second == kPairKey)
        keys += "," + key_json("KEYCODE_A", "KEYCODE_D", true, second_trigger);
      else if (!w->second.empty())
        keys += "," + key_json(w->second.c_str(), "", false, second_trigger);
      static constexpr std::array<const char*, 4> directions{"FixedToFixed", "FixedToMouse", "MouseToFixed",
                                                             "MouseOffset"};
      m.push_back(fmt::format(R"({{"mappingType":"SimpleSwipe","direction":"{}","mode":"{}","start":{},)"
                              R"("end":{},"offset":{},"duration":{},"shortcut":{},"shortcuts":[{}]}})",
                              directions[static_cast<std::size_t>(w->direction)],
                              modes[static_cast<std::size_t>(w->kind)], pos(w->from), pos(w->to), pos(w->offset),
                              number(w->duration), k, keys));
      controls.push_back(Control::swipe);
    }
    for (const auto& [c, control] :
         {std::pair{&scene.macro, Control::macro}, std::pair{&scene.macro2, Control::macro2}}) {
      if (!*c) continue;
      m.push_back(macro_json(**c));
      controls.push_back(control);
    }
    static constexpr std::array<const char*, 3> recentre_modes{"Default", "Nonstop", "Stop"};
    for (const auto& [a, control] : {std::pair{&scene.aim, Control::aim}, std::pair{&scene.aim2, Control::aim2}}) {
      if (!*a) continue;
      m.push_back(fmt::format(R"({{"mappingType":"Aiming","position":{},"shortcuts":[{}],"radius":{},)"
                              R"("hasBoundary":{},"recenterMode":"{}","recenterDelay":{},"autoRelease":{},)"
                              R"("autoReleaseDelay":{},"sensitivity":{{"x":{},"y":{}}}}})",
                              pos((*a)->at), key_json((*a)->key), (*a)->radius, (*a)->has_boundary,
                              recentre_modes[static_cast<std::size_t>((*a)->mode)], (*a)->recentre_delay,
                              (*a)->auto_release, (*a)->auto_release_delay, (*a)->sensitivity, (*a)->sensitivity_y));
      controls.push_back(control);
    }
    if (const auto& f = scene.look) {
      const std::string k = key_json(kLookKey);
      m.push_back(fmt::format(R"({{"mappingType":"FreeLook","position":{},"shortcut":{},"shortcuts":[{}],)"
                              R"("radius":{},"hasBoundary":{},"recenterMode":"{}","recenterDelay":{},)"
                              R"("enterDelay":{},"exitDelay":{},"sensitivity":{{"x":{},"y":{}}}}})",
                              pos(f->at), k, k, f->radius, f->has_boundary,
                              recentre_modes[static_cast<std::size_t>(f->mode)], f->recentre_delay, f->enter_delay,
                              f->exit_delay, f->sensitivity, f->sensitivity_y));
      controls.push_back(Control::look);
    }
    std::string list;
    for (const auto& one : m) list += (list.empty() ? "" : ",") + one;
    return fmt::format(R"({{"id":"{}","name":"{}",{}"mappings":[{}]}})", scene.name, scene.name,
                       offset_json(scene.offset), list);
  }

  static std::string offset_json(const OffsetSpec& o) {
    std::string out;
    if (o.on) out += fmt::format(R"("enableRandomOffset":{},)", *o.on);
    if (o.amount) out += fmt::format(R"("randomOffset":{},)", *o.amount);
    return out;
  }

  // Both scenes; the first is active at a load. The second has the first's screen.
  std::string payload_json() {
    controls_.assign(scenes_.size(), {});
    scene_keys_.clear();
    std::string list;
    for (std::size_t i = 0; i < scenes_.size(); ++i) list += (i ? "," : "") + scene_json(scenes_[i], controls_[i]);
    std::string global = offset_json(global_);
    if (!global.empty()) global.pop_back();
    const std::string active = *active_id_ ? fmt::format(R"("activeSceneId":"{}",)", active_id_) : "";
    return fmt::format(R"({{"deviceWidth":{},"deviceHeight":{},"globalSettings":{{{}}},{}"config":{{"scenes":[{}]}}}})",
                       scenes_[0].width, scenes_[0].height, global, active, list);
  }

  // Read once a sequence; each load sends a copy.
  config::EngineLoadPayload payload() {
    if (!payload_) {
      auto value = tovix::json::parse(with_nan_stand_ins(payload_json_));
      if (!value) throw std::runtime_error("the model's payload does not parse");
      nan_back(*value);
      auto read = config::read_load_payload(std::move(*value));
      if (!read) throw std::runtime_error("the model's payload does not read");
      payload_ = std::move(*read);
    }
    return *payload_;
  }

  // ---- steps --------------------------------------------------------------------------------------------------

  void start() {
    sink_ = std::make_shared<PhoneSink>();
    engine_start_ = clock_.now();
    control_of_.clear();
    model_->restart();
    start_thread();
  }
  // The engine thread started by the bridge, as the program starts it, on the fake clock.
  void start_thread() {
    if (!settling_) settling_ = std::make_shared<SettlingClock>(clock_.handle());
    if (!bridge_) bridge_ = std::make_unique<bridge::EngineBridge>();
    bridge::IoFactory io = [clock = settling_, sink = sink_, seed = seed_, core = &core_, tables = tables_] {
      core->join();
      engine::EngineIo built{clock, std::make_unique<rt::EngineRng>(seed), sink, std::make_shared<PhoneEvents>(sink)};
      // Copied on the engine thread before it settles into each wait, and read here only once it has settled.
      built.between_passes = [tables](const engine::Engine& e) {
        for (std::size_t i = 0; i < kFingerSlots; ++i) tables->held[i] = e.fingers().slots()[i].active;
        tables->mappers = e.mappers().size();
      };
      return built;
    };
    const auto since = settling_->settled();
    if (!bridge_->start(std::move(io))) return fail("the bridge did not start the engine");
    wait_settled(since);
  }
  void wait_settled(std::uint64_t since) {
    const auto deadline = settling_->settled_after(since, std::chrono::seconds(10));
    if (!deadline) return fail("the engine thread did not come back to its wait");
    parked_ms_ = std::chrono::duration<double, std::milli>(*deadline - tovix::FakeClock::kStart).count();
  }
  // One pass of the engine with this command.
  void engine_pass(EngineCommand c) {
    const auto since = settling_->settled();
    if (!bridge_->send_command(std::move(c))) return fail("the bridge did not take a command");
    wait_settled(since);
  }

  double engine_now() const { return clock_.now() - engine_start_; }

  void one_step() {
    const auto op = static_cast<ModelOp>(in_.pick(static_cast<std::size_t>(ModelOp::count)));
    switch (op) {
      case ModelOp::key:
      case ModelOp::key2:
      case ModelOp::key3:
      case ModelOp::key4: {
        // Mostly a key of the scene's controls, sometimes any.
        const std::string name = in_.chance(200) ? scene_keys_[in_.pick(scene_keys_.size())]
                                                 : kModelKeys[in_.pick(kModelKeys.size())];
        return key(name, !engine_held(name));
      }
      case ModelOp::macro_key: {  // the macro's key or its reset key, whose sequences a macro's states show
        if (!scenes_[model_->scene()].macro) return;
        const auto& macro = in_.chance(160) || !scenes_[model_->scene()].macro2 ? *scenes_[model_->scene()].macro
                                                                                : *scenes_[model_->scene()].macro2;
        const std::string name = in_.chance(160)                       ? macro.key
                                 : macro.second_key && in_.chance(128) ? macro.second
                                                                       : macro.reset;
        if (!engine_held(name) && in_.chance(64)) {  // pressed and released in one instant, and now and then again
          key(name, true);
          key(name, false);
          if (in_.chance(96)) key(name, true);
          return;
        }
        return key(name, !engine_held(name));
      }
      case ModelOp::pair: {
        if (engine_held("KEYCODE_A") || engine_held("KEYCODE_D")) return;
        key("KEYCODE_A", true);
        advance(std::array<double, 4>{0, 10, 40, 80}[in_.pick(4)]);
        return key("KEYCODE_D", true);
      }
      case ModelOp::overlap:
        return overlap();
      case ModelOp::motion:
        return motion();
      case ModelOp::look: {
        // A look around with the FreeLook: (sometimes the aiming key's press and release first), its key held
        // through the switch and a few motions, then let go.
        if (!scenes_[model_->scene()].look) return;
        if (in_.chance(128) && !engine_held("KEYCODE_GRAVE")) {
          key("KEYCODE_GRAVE", true);
          key("KEYCODE_GRAVE", false);
        }
        if (!engine_held(kLookKey)) key(kLookKey, true);
        advance(std::array<double, 4>{16, 40, 80, 5}[in_.pick(4)]);
        for (std::size_t n = 1 + in_.pick(3); n > 0; --n) motion();
        // Now and then aiming mode ends while the key is held, and sometimes comes back before it is let go.
        if (in_.chance(64) && !engine_held("KEYCODE_GRAVE")) {
          for (std::size_t n = in_.chance(128) ? 2 : 1; n > 0; --n) {
            key("KEYCODE_GRAVE", true);
            key("KEYCODE_GRAVE", false);
          }
          advance(std::array<double, 3>{10, 20, 0}[in_.pick(3)]);
          motion();
        }
        return key(kLookKey, false);
      }
      case ModelOp::wheel: {
        const double dy = in_.chance(128) ? -1 : 1;
        model_->wheel(dy);
        return command(fmt::format("wheel {}", dy), command::Wheel{dy});
      }
      case ModelOp::cursor: {
        const Pct p = point(Whose::cursor);
        if (!cursor_down_) {
          cursor_down_ = true;
          model_->cursor_down(p.x, p.y);
          return command(fmt::format("cursor down {} {}", p.x, p.y), command::CursorTap{TapPhase::down, p.x, p.y});
        }
        // Now and then more touches of the cursor on top, up to the phone's ten contacts and past them.
        if (in_.chance(40)) {
          for (std::size_t n = 1 + in_.pick(10); n > 0; --n) {
            const Pct q = point(Whose::cursor);
            model_->cursor_down(q.x, q.y);
            command(fmt::format("cursor down {} {}", q.x, q.y), command::CursorTap{TapPhase::down, q.x, q.y});
          }
          return;
        }
        if (in_.chance(128)) {
          model_->cursor_move(p.x, p.y);
          return command(fmt::format("cursor move {} {}", p.x, p.y), command::CursorTap{TapPhase::move, p.x, p.y});
        }
        cursor_down_ = false;
        model_->cursor_up();
        return command("cursor up", command::CursorTap{TapPhase::up, 0, 0});
      }
      case ModelOp::cursor_at: {
        const Pct p = point(Whose::pointer);
        model_->cursor_at(p.x, p.y);
        return command(fmt::format("cursor at {} {}", p.x, p.y), command::CursorPos{p.x, p.y});
      }
      case ModelOp::orientation: {
        const int o = static_cast<int>(in_.pick(4));
        model_->set_orientation(o);
        return command(fmt::format("orientation {}", o), command::SetOrientation{static_cast<ScreenOrientation>(o)});
      }
      case ModelOp::transform: {
        const std::size_t which = in_.pick(kTransforms.size() + 1);
        if (which == kTransforms.size()) {
          model_->set_transform(std::nullopt);
          return command("no transform", command::SetTransform{});
        }
        model_->set_transform(kTransforms[which]);
        return command(fmt::format("transform {}", which), command::SetTransform{kTransforms[which]});
      }
      case ModelOp::release_all:
        model_->release_all();
        cursor_down_ = false;
        return command("release all", command::ReleaseAll{});
      case ModelOp::release_keyboard:
        model_->release(false);
        return command("release keyboard", command::Release{ReleaseScope::keyboard});
      case ModelOp::release_mouse:
        model_->release(true);
        return command("release mouse", command::Release{ReleaseScope::mouse});
      case ModelOp::load:
        model_->reload();
        cursor_down_ = false;
        return command("load", command::Load{payload()});
      case ModelOp::stop_start:
        return stop_start();
      case ModelOp::advance:
      case ModelOp::advance2:
      case ModelOp::advance3:
        return advance(in_.from(kModelSteps));
      case ModelOp::count:
        break;
    }
  }

  static InputSource source_of(const std::string& name) {
    return name.starts_with("BUTTON_") ? InputSource::mouse : InputSource::keyboard;
  }
  // The engine's lists of held keys are its thread's: the model keeps the same lists.
  bool engine_held(const std::string& name) const { return model_->holds(name); }

  // Two keys of one control held over each other: the Tap's, the swipe's or the macro's two keys, or a Dpad's
  // opposite directions, the first pressed on either side of the long press's 300 ms; or, in that order, a Dpad's
  // radius key over a held direction, and the macro's key over the radius key where the macro presses it too. Let
  // go in either order.
  void overlap() {
    const SceneSpec& s = scenes_[model_->scene()];
    struct Pair {
      std::string first, second;
      bool either_first = true;
    };
    std::vector<Pair> pairs;
    if (s.tap && s.tap->two_keys) pairs.push_back({"KEYCODE_Q", s.tap->second});
    if (s.swipe && !s.swipe->second.empty() && s.swipe->second != kPairKey)
      pairs.push_back({"KEYCODE_S", s.swipe->second});
    if (s.macro && s.macro->second_key) pairs.push_back({s.macro->key, s.macro->second});
    if (s.dpad) pairs.push_back({"KEYCODE_I", "KEYCODE_K"}), pairs.push_back({"KEYCODE_J", "KEYCODE_L"});
    if (s.dpad && s.dpad->radius_key) {
      pairs.push_back({"KEYCODE_L", "KEYCODE_U", false});
      if (s.macro && presses(*s.macro, "KEYCODE_U")) pairs.push_back({"KEYCODE_U", s.macro->key, false});
    }
    if (pairs.empty()) return;
    auto [first, second, either_first] = pairs[in_.pick(pairs.size())];
    if (either_first && in_.chance(128)) std::swap(first, second);
    if (engine_held(first) || engine_held(second)) return;
    static constexpr std::array<double, 5> kGaps{0, 100, 200, 310, 400};
    key(first, true);
    advance(in_.from(kGaps));
    key(second, true);
    advance(in_.from(kGaps));
    const bool first_up_first = in_.chance(128);
    key(first_up_first ? first : second, false);
    advance(in_.from(kGaps));
    key(first_up_first ? second : first, false);
  }

  static bool presses(const MacroSpec& m, const std::string& key) {
    for (const auto& st : m.states)
      for (const auto* list : {&st.down, &st.loop, &st.up})
        for (const auto& step : *list)
          if (step.name == key && (step.what == MacroDo::press || step.what == MacroDo::press_release)) return true;
    return false;
  }

  // Sometimes the same motion again and again, as a mouse pushed on against a limit.
  void motion() {
    const double dx = in_.from(kModelMotions), dy = in_.from(kModelMotions);
    for (std::size_t n = in_.chance(48) ? 3 : 1; n > 0; --n) {
      model_->motion(dx, dy);
      command(fmt::format("motion {} {}", dx, dy), command::Motion{dx, dy});
    }
  }

  void key(const std::string& name, bool down) {
    model_->key(name, down);
    command(fmt::format("{} {}", down ? "down" : "up", name), command::Key{name, source_of(name), down});
  }

  void command(std::string what, EngineCommand c) {
    note(std::move(what));
    engine_pass(std::move(c));
    model_->advance_to(engine_now());
    check();
  }

  // Time passes as the loop lets it: a pass at every deadline on the way, each one checked.
  void advance(double ms) {
    note(fmt::format("+{} ms", ms));
    const double until = clock_.now() + ms;
    while (failure_.empty()) {
      if (parked_ms_ > until) break;
      const auto since = settling_->settled();
      clock_.set(parked_ms_);  // the thread's wait runs out: it fires what is due
      model_->advance_to(engine_now());
      wait_settled(since);
      check();
    }
    clock_.set(until);
    model_->advance_to(engine_now());
  }

  // The bridge's stop ends the engine thread, whose exit lifts every finger; its start builds a new engine.
  void stop_start() {
    note("stop, start");
    bridge_->stop();
    if (bridge_->running()) return fail("the engine thread still runs after the stop");
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (sink_->down[i]) return fail(fmt::format("contact {} still down after the stop", i));
    cursor_down_ = false;
    start();
    command("load", command::Load{payload()});
  }

  // Every key up, then time for every delay to pass.
  void settle() {
    note("every key up");
    const auto held = model_->held_keys();
    for (const auto& name : held) key(name, false);
    advance(2000);
    if (cursor_down_) {
      model_->cursor_up();
      command("cursor up", command::CursorTap{TapPhase::up, 0, 0});
    }
    // A macro may hold what it pressed, or loop on after its release, until a reset; its fingers and the keys it
    // pressed were checked on every pass.
    if (scenes_[0].macro || scenes_[1].macro) return;  // a second macro comes with a first
    for (std::size_t i = 0; i < kFingerSlots && failure_.empty(); ++i)
      if (const auto c = control_of(sink_->finger[i]); sink_->down[i] && c != Control::aim && c != Control::aim2)
        fail(fmt::format("contact {} is down with every key up and time gone by", i));
  }

  // ---- the check ----------------------------------------------------------------------------------------------

  // The control whose finger it is, as the check of the pass it went down in found; `count` for none.
  Control control_of(std::uint64_t finger) const {
    const auto found = control_of_.find(finger);
    return found == control_of_.end() ? Control::count : found->second;
  }

  void check() {
    if (!failure_.empty()) return;
    sink_->pass_done();
    if (!sink_->broken.empty()) return fail(sink_->broken);
    attribute();
    check_touches();
    if (!failure_.empty()) return;
    std::size_t seen = 0;
    for (std::size_t k = 0; k < static_cast<std::size_t>(Control::count); ++k) {
      const auto control = static_cast<Control>(k);
      std::vector<Phone> actual;
      for (std::size_t i = 0; i < kFingerSlots; ++i)
        if (sink_->down[i] && control_of(sink_->finger[i]) == control) actual.push_back(sink_->at[i]);
      seen += actual.size();
      std::sort(actual.begin(), actual.end());
      const auto expected = model_->fingers(control);
      if (!expected || *expected == actual) continue;
      return fail(fmt::format("{} at {:.0f} ms: the phone has {}, the model says {}", name(control), engine_now(),
                              text(actual), text(*expected)));
    }
    const auto down = static_cast<std::size_t>(std::count(sink_->down.begin(), sink_->down.end(), true));
    if (seen != down)
      return fail(fmt::format("{} contacts down, {} of them held by a control of the scene", down, seen));
    check_tables();
  }

  // The engine's own tables agree with the phone and the scene: the finger table holds exactly the contacts the
  // phone holds, and there is one mapper for each control of the scene.
  void check_tables() {
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (tables_->held[i] != sink_->down[i]) return fail(fmt::format("slot {} and the phone disagree", i));
    const auto& controls = controls_[model_->scene()];
    if (tables_->mappers != controls.size())
      fail(fmt::format("{} mappers for {} controls in scene {}", tables_->mappers, controls.size(),
                       scenes_[model_->scene()].name));
  }

  // The engine's reports carry no owner, and its thread's finger table is its own: which control each new finger
  // is, the model says. Best a control whose reports of the pass put a finger down at that point and that has a
  // finger where it stands now (or none, if it came up again), then one with a finger where it stands, then one
  // that put a finger down there; the best matches are made first, between equals the earlier finger and the
  // first control in scene order. A finger no control can have is no one's, and the checks after this fail on it.
  void attribute() {
    constexpr auto n = static_cast<std::size_t>(Control::count);
    std::array<std::vector<Phone>, n> downs, places;  // what the model has that no finger matched yet
    for (std::size_t k = 0; k < n; ++k) {
      const auto c = static_cast<Control>(k);
      for (const auto& t : model_->touches(c))
        if (t.kind == Touch::Kind::down) downs[k].push_back(t.at);
      places[k] = model_->fingers(c).value_or(std::vector<Phone>{});
    }
    const auto has = [](const std::vector<Phone>& in, Phone p) {
      return std::find(in.begin(), in.end(), p) != in.end();
    };
    const auto take = [](std::vector<Phone>& from, Phone p) {
      if (const auto found = std::find(from.begin(), from.end(), p); found != from.end()) from.erase(found);
    };
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (const auto c = control_of(sink_->finger[i]); sink_->down[i] && c != Control::count)
        take(places[static_cast<std::size_t>(c)], sink_->at[i]);
    struct Fresh {
      std::uint64_t finger;
      Phone went_down;
      std::optional<Phone> stands;  // where it is at the end of the pass, if still down
    };
    std::vector<Fresh> fresh;
    for (const auto& [finger, touch] : sink_->touches) {
      if (touch.kind != Touch::Kind::down || control_of_.contains(finger)) continue;
      Fresh f{finger, touch.at, std::nullopt};
      for (std::size_t i = 0; i < kFingerSlots; ++i)
        if (sink_->down[i] && sink_->finger[i] == finger) f.stands = sink_->at[i];
      fresh.push_back(f);
    }
    const auto score = [&](const Fresh& f, std::size_t k) {
      const bool went_down = has(downs[k], f.went_down), placed = f.stands && has(places[k], *f.stands);
      return went_down && (placed || !f.stands) ? 3 : placed ? 2 : went_down ? 1 : 0;
    };
    for (;;) {
      std::size_t best_f = fresh.size(), best_k = n;
      int best = 0;
      for (std::size_t i = 0; i < fresh.size(); ++i)
        for (std::size_t k = 0; k < n; ++k)
          if (const int sc = score(fresh[i], k); sc > best) best = sc, best_f = i, best_k = k;
      if (best_f == fresh.size()) break;
      const Fresh f = fresh[best_f];
      fresh.erase(fresh.begin() + static_cast<std::ptrdiff_t>(best_f));
      take(downs[best_k], f.went_down);
      if (f.stands) take(places[best_k], *f.stands);
      control_of_[f.finger] = static_cast<Control>(best_k);
    }
  }

  // Each control's reports of this pass, in order, against the model's; and which of the two Aiming controls
  // reported first.
  void check_touches() {
    std::array<std::vector<Touch>, static_cast<std::size_t>(Control::count)> actual;
    std::vector<Control> aim_turns;
    for (const auto& [owner, touch] : std::exchange(sink_->touches, {})) {
      const auto found = control_of_.find(owner);
      if (found == control_of_.end())
        return fail(fmt::format("at {:.0f} ms a finger at ({}, {}) that no control of the model has", engine_now(),
                                touch.at.x, touch.at.y));
      actual[static_cast<std::size_t>(found->second)].push_back(touch);
      if (found->second == Control::aim || found->second == Control::aim2) aim_turns.push_back(found->second);
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
      const auto c = static_cast<Control>(i);
      auto expected = model_->take_touches(c);
      auto seen = Model::in_lift_order(std::move(actual[i]));
      if (seen != expected)
        return fail(fmt::format("{} at {:.0f} ms: the phone had the reports {}, the model says {}", name(c),
                                engine_now(), text(seen), text(expected)));
    }
    if (aim_turns != model_->take_aim_turns())
      return fail(fmt::format("at {:.0f} ms the two Aiming controls reported in another order", engine_now()));
    if (const auto expected = model_->take_aiming_events(); std::exchange(sink_->aiming, {}) != expected)
      return fail(fmt::format("at {:.0f} ms aiming events other than the model's {}", engine_now(), expected.size()));
  }

  static const char* name(Control c) {
    static constexpr std::array<const char*, 10> names{
        "the Tap",      "the pair's Tap",   "the Dpad",           "the swipe",
        "the macro",    "the second macro", "the Aiming control", "the second Aiming control",
        "the FreeLook", "the cursor"};
    return names[static_cast<std::size_t>(c)];
  }
  static std::string text(const std::vector<Touch>& touches) {
    std::string out = "[";
    for (const auto& t : touches)
      out += fmt::format("{}{} ({}, {})", out.size() > 1 ? " " : "",
                         t.kind == Touch::Kind::down ? "down"
                         : t.kind == Touch::Kind::up ? "up"
                                                     : "move",
                         t.at.x, t.at.y);
    return out + "]";
  }
  static std::string text(const std::vector<Phone>& points) {
    std::string out = "[";
    for (const auto& p : points) out += fmt::format("{}({}, {})", out.size() > 1 ? " " : "", p.x, p.y);
    return out + "]";
  }

  void note(std::string what) {
    log_.push_back(fmt::format("{:.0f}: {}", engine_now(), std::move(what)));
    if (log_.size() > 60) log_.erase(log_.begin());
  }
  void fail(std::string what) {
    if (failure_.empty()) failure_ = std::move(what);
  }

  SharedCore core_;  // first, so that it is let go last
  sequence::ByteSource in_;
  std::vector<SceneSpec> scenes_;
  OffsetSpec global_;
  std::uint64_t seed_ = 1;
  const char* active_id_ = "";
  std::optional<Model> model_;
  std::vector<std::vector<Control>> controls_;  // of each scene
  std::vector<const char*> scene_keys_;
  std::string payload_json_;
  std::optional<config::EngineLoadPayload> payload_;
  FakeClock clock_;
  double engine_start_ = 0;
  std::shared_ptr<PhoneSink> sink_;
  std::map<std::uint64_t, Control> control_of_;  // each finger the phone saw go down, by the control it is
  std::shared_ptr<SettlingClock> settling_;
  std::shared_ptr<EngineTables> tables_ = std::make_shared<EngineTables>();
  double parked_ms_ = 0;                          // the end of the thread's wait
  std::unique_ptr<bridge::EngineBridge> bridge_;  // its thread shares only what its factory hands it
  bool cursor_down_ = false;
  std::vector<std::string> log_;
  std::string failure_;
};

inline std::string run(std::span<const std::uint8_t> data) { return ModelDriver(data).run(); }

}  // namespace tovix_lib::runtime_engine::testing::model
