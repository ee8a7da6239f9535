#pragma once
// A reference model of the engine for one family of scenes: from the rules a user reads about each control (where
// its finger goes down, how it moves, when it lifts, how taps repeat, how keys combine and triggers time them, how
// orientation and transform place a touch on the phone), it says at every moment where each control's fingers
// must be on the phone, and every report each control's fingers make, in order. It shares no code with the mappers;
// the model test drives the engine and this model side by side and compares them after every pass.
//
// The family keeps every finger predictable: the engine's random stream starts from a seed the model knows, and
// the model draws the same numbers in the same order (model_rng.hpp): every random offset, in every kind of scene,
// and every step of a Dpad's way (dpad_model.hpp). As the engine does, it fires the timers of all the controls one
// at a time, by due time and then by when they were set, so the controls draw in the engine's order. A Tap with a
// second key (a plain one, a wheel button, the primary button) and a trigger type it does not heed, a Tap on a
// simultaneous pair, swipes in every direction and mode with a second key of its own trigger type (a plain one, the
// primary button or the pair), and a macro (macro_model.hpp) on one or two keys whose commands may press its own
// keys and the swipe's. The trigger types of the swipe and the macro are trigger_model.hpp. Two scenes, between
// which the macros switch, either of them the payload's active one. The Aiming controls (one or two in a scene) and
// the FreeLook are aiming_model.hpp.
//
// Where the engine departs from the plain rules on purpose, each first as what the player sees and then the wrong
// result the plain rule would give; the model's code for each is written from these words:
//  1. A control bound to several keys is held while any of them is: only the last release reaches it (the plain
//     rule ends a Tap's repeat, lifts its finger or a swipe's fingers while another of its keys is still held).
//     A macro's press and release of a key the player holds leaves the player's hold standing (the plain rule lets
//     the macro's release end the player's Hold loop, and the player's own release then reaches nothing). For a
//     swipe or a macro the trigger type times each hold of each key first, the player's apart from a macro's, and
//     only the presses it delivers hold the control: a "Long" key let go before 300 ms delivers nothing while
//     another key is held, and a macro's own quick press of its "Long" key neither replaces the player's press
//     nor takes its release (the plain rule keeps one press record per key behind the holds: the first key's
//     early release never reaches it and it fires anyway; the macro's press overwrites the player's fired record,
//     and the player's release finds nothing to end, so the Hold loop runs for ever).
//  2. Repeated ("Interval") taps: each tap lasts its duration, or until the tap after the next goes down if that
//     comes first, so beside a new tap at most the one before it stays down (the second finger that a repeat
//     faster than its taps takes); a tap whose time is up comes up before the next goes down in the same instant;
//     a lift of a tap already up lifts nothing (the plain rule lets a fast repeat take all ten fingers and cuts
//     taps to 0 ms). Taps that do not repeat keep the plain rule: a tap's lift takes every finger of its Tap.
//  3. A "Long" Tap holding its finger ignores a press of its other key (the plain rule starts the long press over
//     and the held finger is never lifted).
//  4. A Dpad direction pressed and let go inside the 50 ms retouch gap is played when the gap ends as a press of
//     the same length: the stick goes down, moves as such a press moves, and lifts after the release delay (the
//     plain rule leaves open whether the start checks a key is held; a start with none would stay down for ever,
//     none at all loses the second tap of a quick double tap, and a jump to the target after one tick ignores the
//     steps and the path, and at frequency 0 waits for ever).
//  5. A "Hold" loop ends with the macro's key whatever state the rotation has come to, and is not started by a
//     press list that ends after the key came up (the plain rule leaves such a loop running for ever). One loop
//     runs one chain of passes. A pass that takes time is followed by the next its interval after its end, 0
//     included; only after a pass that takes no time, or while a pass is under way, does the next wait until 10 ms
//     after that pass began (the plain rule lets a loop whose list takes no time fire for ever within one pass, and
//     the engine hangs; spacing every pass would slow a loop of a 4 ms tap at interval 0 to one pass in 10 ms).
//  6. Aiming: on each axis the finger stands where the motion since it went down, times the sensitivity, puts the
//     aim, to the nearest pixel (halves up), so what one motion rounds away a later one makes up, and motions that
//     sum to zero bring it back; a motion moves it only on an axis it moves on, and never against its way there;
//     at a sensitivity under 1 a motion that would leave it still moves it a pixel its way while it is short of
//     where the aim has come that way. The sum starts afresh at every touch-down (the first, at a re-centre,
//     after a FreeLook switch) and every change of geometry (a FreeLook's, or the control's own back); a "Nonstop"
//     finger at the centre goes on from the sum of the one it replaces (the plain rule
//     raises every step that rounds to 0 to a pixel: it moves one pixel per count whatever the sensitivity, ten
//     motions of 1 at 0.3 going 10 pixels, and a back-and-forth of equal counts drifts).
//  7. A Dpad's held radius key adds its change once however often it comes down without a release, and a release
//     command takes the change back with the key (the plain rule adds the change again at every press, and after a
//     release of everything, whose key-up never reaches the Dpad, the radius stays changed for good).
//  8. A Dpad's jitter with nothing to wander around (the target is the touch-down point) leaves no path, and the
//     finger steps plainly (the plain rule keeps the used-up path and sends the finger back to its first point at
//     every tick). A path holds at most 4096 points, and a plain step takes a negative step size as 0 (the plain
//     rule lets a record of tiny steps plan millions of points in one pass, and a negative size walks the finger
//     away from its target). A path that would take more points keeps its ramp and lengthens its full-speed steps,
//     so that it still ends at the target.
//  9. Aiming: every lift of its finger (auto-release, leaving aiming mode, a switch to or from a FreeLook) ends a
//     re-centre, a waiting "Nonstop" finger and a pause with it; leaving aiming mode gives back a FreeLook's
//     geometry; a motion during the 15 ms of a switch moves nothing; the finger a switch puts down is the one the
//     next motion moves, and goes down only in that control's own aiming mode; a "Nonstop" lift of a first finger
//     that never got a slot lifts nothing. The plain rule ignores every later motion after a lift during a
//     "Default" re-centre or before a FreeLook's touch-down; keeps a FreeLook's geometry for good when aiming mode
//     ends while its key is held (its release is then ignored); lets a motion in the 15 ms re-centre a finger down
//     at the old centre beside the FreeLook's; puts a second finger down at the first motion after a switch that
//     no motion preceded; lifts the new centre finger with the one that never got a slot; and, in a scene of two
//     Aiming controls where only the first is in aiming mode, puts the later one's finger down at the end of a
//     FreeLook's switch, where no motion moves it.
// 10. Aiming without a boundary re-centres at the screen's edge margin (the plain rule moves the finger past the
//     edge, where the phone pins it and the turn stops for good). On a side narrower than both margins "Stop" keeps
//     the finger in its middle, where the plain rule's range is empty; the drawn screens are wider.
// 11. A finger stays where the phone saw it go down or move: re-sent beside another finger's change, or lifted
//     without a point of its own, it keeps the place it was reported at, whatever orientation or transform came
//     since (the plain rule re-places it by the new turn, and a still finger jumps across the phone).
// 12. A swipe moves only the finger it put down: one that a "SwipeThenHold" left at the end of its path stays
//     there while a new press swipes (the plain rule moves every finger of the swipe, dragging the held one along
//     the new path). A "SwipeThenHold" released before its first touch came (press and release in one pass)
//     never touches (the plain rule touches after the release, and the finger is never lifted). A swipe on the
//     primary button that a press began ends with its release even when aiming mode went off meanwhile (the plain
//     rule's gate drops that release, and a "SwipeThenHold" finger stays down).
// 13. A "Short" tap delivers its release at least 1 ms after its press, also when it was let go in the instant it
//     was pressed (the plain rule delivers it in the same firing of timers: a macro whose release list presses
//     its own key and resets runs for ever within one pass, and the engine hangs).
// 14. A macro's tap lifts only the finger it put down: when that finger is gone already and another finger of the
//     macro has taken its contact since, the tap's lift lifts nothing (the plain rule lifts by the contact, and
//     the newer finger comes up early, at the old tap's point).
// Between timers due in one instant the engine fires the earlier scheduled first; the model keeps that order.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/testing/aiming_model.hpp"
#include "engine/testing/dpad_model.hpp"
#include "engine/testing/macro_model.hpp"
#include "engine/testing/model_rng.hpp"
#include "engine/testing/model_types.hpp"
#include "engine/testing/trigger_model.hpp"

namespace tovix_lib::runtime_engine::testing::model {

// ---- the scene ----------------------------------------------------------------------------------------------

enum class TapKind : std::uint8_t { sync, interval, single_on_down, single, long_hold, long_tap };
enum class SwipeKind : std::uint8_t { instant, swipe_then_hold, hold_then_swipe };
enum class SwipeDirection : std::uint8_t { fixed_to_fixed, fixed_to_mouse, mouse_to_fixed, mouse_offset };

// A Tap on KEYCODE_Q (or KEYCODE_SHIFT_LEFT+KEYCODE_Q), with `second` as a second key when `two_keys`: KEYCODE_E,
// the wheel's BUTTON_SCROLL_DOWN, or BUTTON_PRIMARY, which acts only in aiming mode.
struct TapSpec {
  TapKind kind = TapKind::sync;
  double interval = 100;
  double duration = 30;
  Pct at;
  bool with_shift = false;
  bool two_keys = false;
  const char* second = "KEYCODE_E";
  Trigger trigger = Trigger::sync;  // on its keys, which a Tap does not heed
};
// A Sync Tap on the simultaneous pair KEYCODE_A&KEYCODE_D, as the routing names the pair.
inline constexpr const char* kPairKey = "KEYCODE_A&KEYCODE_D";
struct ChordSpec {
  Pct at;
};
// A swipe on KEYCODE_S: from `from` to `to`, from or to the pointer, or from the pointer by `offset`; with a second
// key of its own trigger type unless `second` is empty.
struct SwipeSpec {
  Pct from, to, offset;
  SwipeDirection direction = SwipeDirection::fixed_to_fixed;
  double duration = 24;
  SwipeKind kind = SwipeKind::instant;
  Trigger trigger = Trigger::sync;
  std::string second;
  Trigger second_trigger = Trigger::sync;
};
// The random offset of touch points: the scene's own setting, else the profile's.
struct OffsetSpec {
  std::optional<bool> on;
  std::optional<double> amount;
};

struct SceneSpec {
  std::string name = "S";
  double width = 1000;
  double height = 2000;
  OffsetSpec offset;
  std::optional<TapSpec> tap;
  std::optional<ChordSpec> chord;
  std::optional<DpadSpec> dpad;
  std::optional<SwipeSpec> swipe;
  std::optional<MacroSpec> macro;
  std::optional<MacroSpec> macro2;  // listed after `macro`
  std::optional<AimSpec> aim;
  std::optional<AimSpec> aim2;  // listed after `aim`
  std::optional<FreeLookSpec> look;
};

// The controls in the order the scene lists them; the cursor's own touch is `cursor`.
enum class Control : std::uint8_t { tap, chord, dpad, swipe, macro, macro2, aim, aim2, look, cursor, count };

// ---- the model ----------------------------------------------------------------------------------------------

class Model {
 public:
  // The scenes of the payload; the one `first` names is active at a load (the payload's active scene, or the
  // first scene where it names none of them).
  explicit Model(std::vector<SceneSpec> scenes, OffsetSpec global = {}, std::size_t first = 0)
      : scenes_(std::move(scenes)), first_(first), s_(scenes_.at(first_)), global_(global) {
    fresh();
  }
  explicit Model(SceneSpec scene) : Model(std::vector{std::move(scene)}) {}
  // The macro's host calls back into this object: it stays where it was built.
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  Model(Model&&) = delete;
  Model& operator=(Model&&) = delete;
  ~Model() = default;

  // Engine time goes by to `t` (engine milliseconds): everything timed until then happens, in time order. Also
  // called at the time of a command once it is handled, as the engine fires what fell due meanwhile.
  void advance_to(double t) {
    for (;;) {
      const auto next = next_event();
      if (!next || *next > t) break;
      now_ = *next;
      fire(*next);
    }
    now_ = t;
  }

  // A key of the page at the current time (as the engine's held lists see it: a second down is nothing new).
  void key(const std::string& name, bool down) {
    if (down) {
      if (!held_.insert(name).second) return;
      press_order_.push_back(name);
      key_down(name);
    } else {
      if (!held_.erase(name)) return;
      std::erase(press_order_, name);
      key_up(name);
    }
  }

  // Every Aiming control takes the motion, in scene order.
  void motion(double dx, double dy) {
    for (auto* a : {&aim_, &aim2_})
      if (*a) (*a)->motion(dx, dy);
  }

  // A turn of the wheel: a press and release of its button, unless it comes within 200 ms of the turn before.
  void wheel(double dy) {
    const double elapsed = now_ - last_wheel_;
    last_wheel_ = now_;
    if (!(elapsed >= kWheelGapMs)) return;
    const std::string name = dy < 0 ? "BUTTON_SCROLL_UP" : "BUTTON_SCROLL_DOWN";
    key_down(name);
    key_up(name);
  }

  void cursor_down(double x, double y) {
    if (!slot_free()) return;  // its move and lift then find no finger
    cursor_.push_back(place_.place(x, y));
    log(Control::cursor, Touch::Kind::down, cursor_.back());
  }
  void cursor_move(double x, double y) {
    for (auto& c : cursor_) log(Control::cursor, Touch::Kind::move, c = place_.place(x, y));
  }
  void cursor_up() { lift_all(Control::cursor, cursor_); }
  // Where the pointer is, in percent of the screen: a macro's primary-button touch goes down there.
  void cursor_at(double x, double y) { cursor_pct_ = {x, y}; }
  void set_orientation(int o) { place_.orientation = o; }
  void set_transform(std::optional<std::array<double, 6>> m) { place_.transform = m; }

  // The page's release of everything: the routing forgets every key, each control lets go, every finger lifts.
  void release_all() {
    forget_routing();
    held_.clear();
    press_order_.clear();
    reset_keyboard_controls();
    reset_aims();
    lift_all(Control::cursor, cursor_);
  }
  // The keys of one source come up, then the controls bound to it let go.
  void release(bool mouse) {
    const auto order = press_order_;
    for (const auto& name : order)
      if (mouse == name.starts_with("BUTTON_")) key(name, false);
    if (mouse) {
      reset_aims();
    } else {
      reset_keyboard_controls();
    }
  }
  // A new load of the same scene: everything of the old scene is gone, the time goes on; aiming mode ends.
  void reload() {
    if (aiming_) aiming_events_.push_back(false);
    const double t = now_;
    const Placement keep = place_;
    dispose_dpad();
    s_ = scenes_[first_];
    fresh();
    now_ = t;
    place_ = keep;
  }
  // A new engine: its time starts again at 0, orientation and transform as at start.
  void restart() {
    s_ = scenes_[first_];
    fresh();
    last_wheel_ = 0;
    cursor_pct_ = {50, 50};
    rng_ = ModelRng(seed_);
    switches_.clear();
    for (auto& touches : log_) touches.clear();  // the old engine's last lifts were checked on its way out
    aim_turns_.clear();
    aiming_events_.clear();
  }

  // The word the engine's random source starts from, at every start of an engine.
  void set_seed(std::uint64_t seed) { rng_ = ModelRng(seed_ = seed); }

  // What the control's fingers reported since the last call, in order; consecutive lifts (of one release of
  // several fingers, which the finger table makes in slot order) by where they were.
  std::vector<Touch> take_touches(Control c) { return in_lift_order(std::exchange(log_[index(c)], {})); }
  // The aiming events the mapping window heard since the last call: aiming mode on or off.
  std::vector<bool> take_aiming_events() { return std::exchange(aiming_events_, {}); }
  // Which of the two Aiming controls made each of their reports since the last call, in order.
  std::vector<Control> take_aim_turns() { return std::exchange(aim_turns_, {}); }
  const std::vector<Touch>& touches(Control c) const { return log_[index(c)]; }  // the same, left in place
  static std::vector<Touch> in_lift_order(std::vector<Touch> touches) {
    for (auto it = touches.begin(); it != touches.end();) {
      auto end = std::find_if(it, touches.end(), [](const Touch& t) { return t.kind != Touch::Kind::up; });
      std::sort(it, end);
      it = end == touches.end() ? end : end + 1;
    }
    return touches;
  }

  // Where each control's fingers are now; none for a control the model cannot follow at the moment.
  std::optional<std::vector<Phone>> fingers(Control c) const {
    std::vector<Phone> out;
    switch (c) {
      case Control::tap:
        for (const auto& t : taps_) out.push_back(t.at);
        if (sync_finger_) out.push_back(*sync_finger_);
        break;
      case Control::chord:
        if (chord_finger_) out.push_back(*chord_finger_);
        break;
      case Control::dpad:
        if (const auto f = dpad_ ? dpad_->finger() : std::nullopt) out.push_back(*f);
        break;
      case Control::swipe:
        if (swipe_.finger) out.push_back(*swipe_.finger);
        out.insert(out.end(), swipe_.held.begin(), swipe_.held.end());
        break;
      case Control::macro:
        if (macro_) out = macro_->fingers();
        break;
      case Control::macro2:
        if (macro2_) out = macro2_->fingers();
        break;
      case Control::aim:
        if (aim_) out = aim_->fingers();
        break;
      case Control::aim2:
        if (aim2_) out = aim2_->fingers();
        break;
      case Control::look:  // it moves the aiming finger and holds none of its own
        break;
      case Control::cursor:
        out = cursor_;
        break;
      case Control::count:
        break;
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  double now() const { return now_; }
  // The page's keys held, as the engine's lists of held keys have them.
  bool holds(const std::string& name) const { return held_.contains(name); }
  const std::vector<std::string>& held_keys() const { return press_order_; }
  // The index of the active scene.
  std::size_t scene() const {
    for (std::size_t i = 0; i < scenes_.size(); ++i)
      if (scenes_[i].name == s_.name) return i;
    return 0;
  }

 private:
  static constexpr double kLongMs = 300;
  static constexpr std::size_t kContacts = 10;
  static constexpr double kWheelGapMs = 200;
  static constexpr double kChordMs = 75;
  static constexpr double kSwipeStepMs = 8;

  // ---- pixels and percent ----
  double px_x(double pct) const { return std::trunc(pct * s_.width / 100); }
  double px_y(double pct) const { return std::trunc(pct * s_.height / 100); }
  Phone at_pixel(double x, double y) const { return place_.place(x / s_.width * 100, y / s_.height * 100); }
  Phone at_pct(Pct p) const { return at_pixel(px_x(p.x), px_y(p.y)); }
  // A touch-down's point: the pixel moved by the random offset.
  Phone at_offset(double x, double y) {
    const auto [ox, oy] = offset(x, y);
    return at_pixel(ox, oy);
  }
  // The scene's random offset in percent, the profile's where the scene has none, kept within 0..5; none when off.
  std::optional<double> offset_amount() const {
    if (!(s_.offset.on ? *s_.offset.on : global_.on.value_or(false))) return std::nullopt;
    return std::clamp(s_.offset.amount ? *s_.offset.amount : global_.amount.value_or(0.5), 0.0, 5.0);
  }
  // Two draws of the engine's one stream, across then down; none while the offset is off.
  std::pair<double, double> offset(double x, double y) {
    const auto amount = offset_amount();
    if (!amount) return {x, y};
    const double r1 = rng_.next();
    const double r2 = rng_.next();
    return {x + std::trunc((2 * r1 - 1) * *amount * s_.width / 100),
            y + std::trunc((2 * r2 - 1) * *amount * s_.height / 100)};
  }
  Phone tap_point() { return at_offset(px_x(s_.tap->at.x), px_y(s_.tap->at.y)); }

  // ---- the reports the controls make ----
  static std::size_t index(Control c) { return static_cast<std::size_t>(c); }
  void log(Control c, Touch::Kind kind, Phone at) {
    log_[index(c)].push_back({kind, at});
    if (c == Control::aim || c == Control::aim2) aim_turns_.push_back(c);
  }
  void lift(Control c, std::optional<Phone>& finger) {
    if (finger) log(c, Touch::Kind::up, *finger);
    finger.reset();
  }
  void lift_all(Control c, std::vector<Phone>& fingers) {
    for (const auto& f : fingers) log(c, Touch::Kind::up, f);
    fingers.clear();
  }

  void fresh() {
    now_ = 0;
    place_ = {};
    held_.clear();
    press_order_.clear();
    r_ = {};  // a scene unloaded takes its pending Short releases with it
    build_controls();
  }
  // The active scene's controls as built, none of them holding anything: what the old ones held comes up.
  void build_controls() {
    for (const auto c : {Control::tap, Control::chord, Control::swipe, Control::macro, Control::macro2, Control::aim,
                         Control::aim2, Control::cursor})
      if (const auto held = fingers(c))
        for (const auto& f : *held) log(c, Touch::Kind::up, f);
    taps_.clear();
    tap_lifts_.clear();
    tap_keys_.clear();
    sync_finger_.reset();
    tap_repeat_.reset();
    tap_long_.reset();
    tap_long_held_ = false;
    tap_sync_down_ = false;
    tap_press_ = 0;
    next_tap_ = 1;
    chord_finger_.reset();
    dpad_.reset();
    if (s_.dpad) dpad_.emplace(*s_.dpad, dpad_host());
    swipe_ = {};
    swipe_trigger_.reset();
    if (s_.swipe) {
      std::map<std::string, TriggerModel::Key> keys{{"KEYCODE_S", {s_.swipe->trigger, true}}};
      if (!s_.swipe->second.empty()) keys[s_.swipe->second] = {s_.swipe->second_trigger, true};
      swipe_trigger_.emplace(keys, TriggerHost{[this] { return now_; }, [this] { return ++order_; },
                                               [this](const std::string& key, bool down) { swipe_key(key, down); }});
    }
    for (auto* m : {&macro_, &macro2_}) {
      if (!*m) continue;
      const auto left = (*m)->scene_switches();
      switches_.insert(switches_.end(), left.begin(), left.end());
    }
    macro_.reset();
    macro2_.reset();
    if (s_.macro) macro_.emplace(*s_.macro, macro_host(Control::macro));
    if (s_.macro2) macro2_.emplace(*s_.macro2, macro_host(Control::macro2));
    aim_.reset();
    aim2_.reset();
    if (s_.aim) aim_.emplace(*s_.aim, s_.look, aim_host(Control::aim));
    if (s_.aim2) aim2_.emplace(*s_.aim2, s_.look, aim_host(Control::aim2));
    aiming_ = false;  // a new load's, or the switch says
    cursor_.clear();
  }

  // The old scene's Dpad lets go as a release command would, before the new scene's offset applies: it draws its
  // resting point again, and its finger lifts.
  void dispose_dpad() {
    if (dpad_) dpad_->reset();
  }

  MacroHost macro_host(Control c) {
    MacroHost h;
    h.now = [this] { return now_; };
    h.order = [this] { return ++order_; };
    h.place = [this](double x, double y) { return at_pixel(x, y); };
    h.cursor = [this] { return cursor_pct_; };
    h.slot_free = [this] { return slot_free(); };
    h.offset = [this](double x, double y) { return offset(x, y); };
    h.touch = [this, c](Touch::Kind kind, Phone at) { log(c, kind, at); };
    h.aiming = [this]() -> std::optional<bool> {
      if (!hook_aim()) return std::nullopt;
      return aiming_;
    };
    h.aim_switch = [this](bool on) { hook_aim()->switch_to(on); };
    h.inject = [this](const std::string& key, bool down) {
      if (!tearing_down_) deliver(key, down, true);
    };
    h.switch_scene = [this](const std::string& name) { pending_switch_ = name; };
    h.width = s_.width;
    h.height = s_.height;
    return h;
  }
  // What every control's model asks of the scene.
  template <class Host>
  Host control_host() {
    Host h;
    h.now = [this] { return now_; };
    h.order = [this] { return ++order_; };
    h.place = [this](double x, double y) { return at_pixel(x, y); };
    h.slot_free = [this] { return slot_free(); };
    h.width = s_.width;
    h.height = s_.height;
    return h;
  }
  DpadHost dpad_host() {
    auto h = control_host<DpadHost>();
    h.random = [this] { return rng_.next(); };
    h.scene_offset = [this] { return offset_amount(); };
    h.touch = [this](Touch::Kind kind, Phone at) { log(Control::dpad, kind, at); };
    return h;
  }
  AimHost aim_host(Control c) {
    auto h = control_host<AimHost>();
    h.offset = [this](double x, double y) { return offset(x, y); };
    h.touch = [this, c](Touch::Kind kind, Phone at) { log(c, kind, at); };
    h.set_active = [this](bool on) { aiming_event(on); };
    return h;
  }
  // The scene's later Aiming control owns the hooks: the FreeLook, a macro's aiming command and a scene switch
  // reach it alone.
  AimingModel* hook_aim() { return aim2_ ? &*aim2_ : aim_ ? &*aim_ : nullptr; }
  // An Aiming control switches aiming mode: the engine's flag takes it, and the window hears of it.
  void aiming_event(bool on) {
    aiming_ = on;
    aiming_events_.push_back(on);
  }
  void reset_aims() {
    for (auto* a : {&aim_, &aim2_})
      if (*a) (*a)->reset();
  }
  // The phone has ten contacts: a finger that finds none taken goes nowhere, and its control goes on as if it
  // had touched (its moves and its lift find no finger and do nothing).
  bool slot_free() const { return fingers_down() < kContacts; }
  // A finger down at `at` (drawn by the caller, as the engine draws a point before it asks for a contact), held in
  // `finger` if a contact is free.
  void take_contact(Control c, std::optional<Phone>& finger, Phone at) {
    if (!slot_free()) return;
    log(c, Touch::Kind::down, *(finger = at));
  }
  std::size_t fingers_down() const {
    std::size_t n = 0;
    for (int c = 0; c < static_cast<int>(Control::count); ++c)
      if (const auto f = fingers(static_cast<Control>(c))) n += f->size();
    return n;
  }

  // A macro's switch to another scene: the old scene's controls let go of everything (what its macro releases
  // reaches nothing), the routing forgets its waits, combinations and delivered presses, every finger lifts; the
  // keys held stay held, and aiming mode stays on if the new scene can aim.
  void switch_scene(const std::string& name) {
    if (name == s_.name) return;
    const auto found = std::find_if(scenes_.begin(), scenes_.end(), [&](const SceneSpec& s) { return s.name == name; });
    if (found == scenes_.end()) return;
    tearing_down_ = true;
    if (macro_) macro_->dispose();
    if (macro2_) macro2_->dispose();
    tearing_down_ = false;
    const bool aiming = aiming_;
    r_ = {};
    dispose_dpad();
    s_ = *found;
    build_controls();
    // Aiming mode goes on in the new scene, or ends where it cannot aim; the window hears of it either way.
    if (aiming && hook_aim()) {
      hook_aim()->turn_on();
      aiming_event(true);
    } else if (aiming) {
      aiming_events_.push_back(false);
    }
  }

  // ---- routing: plain keys, SHIFT+Q, the pair A&D, the triggers of the swipe -----------------------------------

  struct Routing {
    bool shift = false;                     // the modifier is down and delivered
    bool q_combo = false;                   // SHIFT+Q delivered and not yet released
    bool chord = false;                     // A&D delivered and not yet released
    std::map<std::string, double> waiting;  // A or D down, its 75 ms not yet decided
    // Every press of A or D waits 75 ms, and its wait decides whichever press of that key is waiting then: a wait
    // outlives a release of its key.
    struct PairWait {
      double due;
      std::uint64_t order;
      std::string key;
    };
    std::vector<PairWait> pair_waits;
    std::set<std::string> decided;  // A or D whose press has been delivered, alone or paired
    // Mouse buttons pressed and not yet released: the wheel's release of a held button is its release, and the
    // button's own release then reaches nothing.
    std::set<std::string> buttons;
    // Plain keys whose press was delivered: only their release is. The routing forgets them at a scene switch,
    // so a key held across it reaches nothing when it comes up.
    std::set<std::string> active;
  };

  void forget_routing() { r_ = {}; }

  // The pair A&D binds the pair's Tap, or the swipe as its second key.
  bool pair_swipe() const { return s_.swipe && s_.swipe->second == kPairKey; }
  bool is_pair_key(const std::string& n) const {
    return (s_.chord || pair_swipe()) && (n == "KEYCODE_A" || n == "KEYCODE_D");
  }

  void key_down(const std::string& n) {
    if (n.starts_with("BUTTON_")) r_.buttons.insert(n);
    if (is_pair_key(n)) {
      r_.waiting[n] = now_;  // waits 75 ms for its partner
      r_.pair_waits.push_back({now_ + kChordMs, ++order_, n});
      return;
    }
    if (n == "KEYCODE_SHIFT_LEFT" && s_.tap && s_.tap->with_shift) {
      r_.shift = true;
      return;
    }
    if (n == "KEYCODE_Q" && s_.tap && s_.tap->with_shift) {
      if (r_.shift) {
        r_.q_combo = true;
        tap_down();
      }
      return;
    }
    r_.active.insert(n);
    deliver(n, true);
  }

  void key_up(const std::string& n) {
    if (n.starts_with("BUTTON_") && !r_.buttons.erase(n)) return;
    if (is_pair_key(n)) {
      const std::string other = n == "KEYCODE_A" ? "KEYCODE_D" : "KEYCODE_A";
      r_.waiting.erase(n);  // let go before its 75 ms: alone, never paired
      r_.decided.erase(n);
      if (r_.chord) {
        r_.chord = false;
        r_.decided.erase(other);
        chord_up();
      }
      return;
    }
    if (s_.tap && s_.tap->with_shift && (n == "KEYCODE_SHIFT_LEFT" || n == "KEYCODE_Q")) {
      if (n == "KEYCODE_SHIFT_LEFT") r_.shift = false;
      if (r_.q_combo) {
        r_.q_combo = false;
        tap_up();
      }
      return;
    }
    if (!r_.active.erase(n)) return;
    deliver(n, false);
  }

  // The 75 ms of a pair key end: paired when the other is waiting too, else alone (bound to nothing).
  void pair_timeout(const std::string& n) {
    if (!r_.waiting.contains(n)) return;
    r_.waiting.erase(n);
    const std::string other = n == "KEYCODE_A" ? "KEYCODE_D" : "KEYCODE_A";
    r_.decided.insert(n);
    if (r_.waiting.contains(other)) {
      r_.waiting.erase(other);
      r_.decided.insert(other);
      r_.chord = true;
      chord_down();
    }
  }

  // A key to every control bound to it; `by_macro` when a macro presses or releases it.
  void deliver(const std::string& n, bool down, bool by_macro = false) {
    if ((s_.tap && !s_.tap->with_shift && n == "KEYCODE_Q") || (s_.tap && s_.tap->two_keys && n == s_.tap->second)) {
      // A control bound to two keys is held while either is: only the last release reaches it. The primary button
      // alone presses only in aiming mode; its release ends what a press began, but makes no "Single" tap.
      const bool gated = n == "BUTTON_PRIMARY" && !(hook_aim() && aiming_);
      if (down) {
        tap_keys_.insert({n, by_macro});
        if (!gated) tap_down();
      } else {
        tap_keys_.erase({n, by_macro});
        if (tap_keys_.empty() && !(gated && s_.tap->kind == TapKind::single)) tap_up();
      }
    }
    if (dpad_ && DpadModel::is_key(n, *s_.dpad)) down ? dpad_->key_down(n) : dpad_->key_up(n);
    if (swipe_trigger_ && swipe_trigger_->binds(n))
      down ? swipe_trigger_->press(n, by_macro) : swipe_trigger_->release(n, by_macro);
    for (auto* m : {&macro_, &macro2_})
      if (*m && (*m)->trigger().binds(n))
        down ? (*m)->trigger().press(n, by_macro) : (*m)->trigger().release(n, by_macro);
    // Both Aiming controls on one key switch in scene order; the flag ends as the later one left it.
    if (aim_ && n == s_.aim->key && !down) aim_->toggle();
    if (aim2_ && n == s_.aim2->key && !down) aim2_->toggle();
    if (hook_aim() && s_.look && n == kLookKey && aiming_) hook_aim()->look(down);
  }

  // A press or release the swipe's trigger state delivers. The primary button swipes only in aiming mode; its
  // release ends what a press began (a swipe under way, a finger held at the end) whatever aiming mode is now, and
  // does nothing where nothing was begun outside aiming mode.
  void swipe_key(const std::string& key, bool down) {
    const bool gated = key == "BUTTON_PRIMARY" && !(hook_aim() && aiming_);
    if (down) {
      if (!gated) swipe_down();
    } else if (!gated || swipe_.active || swipe_.holding) {
      swipe_up();
    }
  }

  // ---- Tap ----------------------------------------------------------------------------------------------------

  struct LiveTap {
    std::uint64_t id;
    double down_at, lift_at;
    Phone at;
  };

  void tap_down() {
    const TapSpec& t = *s_.tap;
    switch (t.kind) {
      case TapKind::sync:
        // One finger however many of its keys are held; a press that found no free contact still counts as down.
        if (!tap_sync_down_) take_contact(Control::tap, sync_finger_, tap_point());
        tap_sync_down_ = true;
        break;
      case TapKind::interval:
        if (tap_repeat_) return;
        tap_once();
        tap_repeat_ = {now_ + std::max(t.interval, 1.0), ++order_};
        break;
      case TapKind::single_on_down:
        tap_once();
        break;
      case TapKind::single:
        tap_press_ = now_;
        break;
      case TapKind::long_hold:
      case TapKind::long_tap:
        if (tap_long_held_) return;  // another key while the long press holds its finger
        tap_press_ = now_;
        tap_long_ = {now_ + kLongMs, ++order_};
        break;
    }
  }
  void tap_up() {
    const TapSpec& t = *s_.tap;
    switch (t.kind) {
      case TapKind::sync:
        tap_sync_down_ = false;
        lift(Control::tap, sync_finger_);
        break;
      case TapKind::interval:
        tap_repeat_.reset();
        break;
      case TapKind::single_on_down:
        break;
      case TapKind::single:
        if (now_ - tap_press_ <= kLongMs) tap_once();
        break;
      case TapKind::long_hold:
      case TapKind::long_tap:
        tap_long_.reset();
        if (tap_long_held_) lift(Control::tap, sync_finger_);
        tap_long_held_ = false;
        break;
    }
  }
  // One tap of `duration`, whose lift takes every finger the Tap holds then. Repeated taps depart from that (see
  // the departures at the top): a tap whose time is up comes up first, at most the one before it stays beside it,
  // and a tap already lifted lifts nothing.
  void tap_once() {
    const bool repeated = s_.tap->kind == TapKind::interval;
    if (repeated) {
      // Its own lift takes a tap whose time is up (and those after it), even where that lift is due in this
      // instant but set after the repeat, so fires after it.
      const auto due = [&] {
        return std::find_if(taps_.begin(), taps_.end(), [&](const LiveTap& t) { return t.lift_at <= now_; });
      };
      for (auto it = due(); it != taps_.end(); it = due()) fire_tap_lift(it->id);
      while (taps_.size() > 1) lift_taps_if([first = taps_.front().id](const LiveTap& t) { return t.id == first; });
    }
    const double d = s_.tap->duration > 0 ? s_.tap->duration : 0;
    const std::uint64_t id = next_tap_++;
    // A tap that finds no free contact holds no finger (its point is drawn all the same); its lift comes anyway.
    if (const Phone at = tap_point(); slot_free()) {
      taps_.push_back({id, now_, now_ + d, at});
      log(Control::tap, Touch::Kind::down, at);
    }
    tap_lifts_.push_back({now_ + d, ++order_, id});
  }
  void fire_tap_lift(std::uint64_t id) {
    if (s_.tap->kind != TapKind::interval) return lift_taps_if([](const LiveTap&) { return true; });
    if (std::none_of(taps_.begin(), taps_.end(), [id](const LiveTap& tap) { return tap.id == id; })) return;
    lift_taps_if([&](const LiveTap& tap) { return tap.id == id || tap.down_at < now_; });
  }
  template <class Which>
  void lift_taps_if(Which which) {
    for (const auto& tap : taps_)
      if (which(tap)) log(Control::tap, Touch::Kind::up, tap.at);
    std::erase_if(taps_, which);
  }
  void reset_tap() {
    tap_repeat_.reset();
    tap_long_.reset();
    tap_long_held_ = false;
    tap_sync_down_ = false;
    lift_taps_if([](const LiveTap&) { return true; });
    tap_keys_.clear();
    lift(Control::tap, sync_finger_);
    tap_press_ = 0;
  }

  // ---- the pair's Tap ----
  void chord_down() {
    if (s_.chord) take_contact(Control::chord, chord_finger_, at_offset(px_x(s_.chord->at.x), px_y(s_.chord->at.y)));
    if (pair_swipe()) deliver(kPairKey, true);
  }
  void chord_up() {
    lift(Control::chord, chord_finger_);
    if (pair_swipe()) deliver(kPairKey, false);
  }

  // ---- SimpleSwipe --------------------------------------------------------------------------------------------

  struct SwipeState {
    bool active = false;
    bool holding_start = false;             // HoldThenSwipe: down at the start until the release
    std::optional<double> start_at;         // the path's start is due (a timer of 0 ms after the press or release)
    bool touch_at_start = false;            // and touches its first point then
    std::optional<double> began;            // the path plays from here
    std::size_t index = 0;                  // the point last played
    std::uint64_t step_order = 0;           // when the next step was set
    double fx = 0, fy = 0, tx = 0, ty = 0;  // the path's ends, pixels, planned at the press
    std::optional<Phone> finger;            // the finger of the swipe under way
    std::vector<Phone> held;                // "SwipeThenHold": fingers left at the end of their paths until the release
    bool holding = false;                   // "SwipeThenHold": a path has ended and the key is not yet up
  };

  std::size_t swipe_points() const {
    const double n = std::ceil(s_.swipe->duration / kSwipeStepMs);
    return n >= 1 ? static_cast<std::size_t>(n) : 1;
  }
  // Point i of the path, in pixels: evenly spaced, floor(v + 0.5), and the last exactly the end.
  std::pair<double, double> swipe_pixel(std::size_t i) const {
    const std::size_t n = swipe_points();
    if (i + 1 >= n) return {swipe_.tx, swipe_.ty};
    const double steps = n > 1 ? static_cast<double>(n - 1) : 1;
    const double k = static_cast<double>(i);
    return {std::floor(swipe_.fx + (swipe_.tx - swipe_.fx) / steps * k + 0.5),
            std::floor(swipe_.fy + (swipe_.ty - swipe_.fy) / steps * k + 0.5)};
  }
  // Where a step moves the finger: the point kept on the screen.
  Phone swipe_point(std::size_t i) const {
    const auto [x, y] = swipe_pixel(i);
    return at_pixel(std::clamp(x, 0.0, std::max(s_.width - 1, 0.0)), std::clamp(y, 0.0, std::max(s_.height - 1, 0.0)));
  }
  // The first touch: the first point as planned, with the random offset.
  Phone swipe_touch() {
    const auto [x, y] = swipe_pixel(0);
    return at_offset(x, y);
  }
  // The path's ends by the swipe's direction, the pointer's pixel where it takes part.
  void swipe_plan() {
    const SwipeSpec& w = *s_.swipe;
    const double cx = px_x(cursor_pct_.x), cy = px_y(cursor_pct_.y);
    double fx = px_x(w.from.x), fy = px_y(w.from.y), tx = px_x(w.to.x), ty = px_y(w.to.y);
    switch (w.direction) {
      case SwipeDirection::fixed_to_fixed:
        break;
      case SwipeDirection::fixed_to_mouse:
        tx = cx, ty = cy;
        break;
      case SwipeDirection::mouse_to_fixed:
        fx = cx, fy = cy;
        break;
      case SwipeDirection::mouse_offset:
        fx = cx, fy = cy, tx = cx + px_x(w.offset.x), ty = cy + px_y(w.offset.y);
        break;
    }
    swipe_.fx = fx, swipe_.fy = fy, swipe_.tx = tx, swipe_.ty = ty;
  }
  void swipe_down() {
    if (swipe_.active) return;
    swipe_plan();
    swipe_.active = true;
    if (s_.swipe->kind == SwipeKind::hold_then_swipe) {
      take_contact(Control::swipe, swipe_.finger, swipe_touch());
      swipe_.holding_start = true;
      return;
    }
    swipe_begin(true);
  }
  void swipe_up() {
    switch (s_.swipe->kind) {
      case SwipeKind::instant:
        break;
      case SwipeKind::swipe_then_hold:
        lift(Control::swipe, swipe_.finger);
        lift_all(Control::swipe, swipe_.held);
        swipe_.holding = false;
        swipe_.start_at.reset();  // a swipe whose first touch is still to come never starts
        swipe_.began.reset();
        swipe_.active = false;
        break;
      case SwipeKind::hold_then_swipe:
        swipe_.holding_start = false;
        swipe_begin(false);
        break;
    }
  }
  // The path plays from the next firing of timers: the first point touched (unless already down), the second at
  // once, one more every 8 ms, and the finger lifts 8 ms after the last (or stays, "SwipeThenHold").
  void swipe_begin(bool touch) {
    swipe_.began.reset();
    swipe_.start_at = now_;
    swipe_.touch_at_start = touch;
    swipe_.step_order = ++order_;
  }
  void swipe_start() {
    swipe_.start_at.reset();
    if (swipe_.touch_at_start) take_contact(Control::swipe, swipe_.finger, swipe_touch());
    swipe_.began = now_;
    swipe_.index = 0;
    swipe_play_next();
  }
  // One step: the next point, or past the last one the end of the path.
  void swipe_play_next() {
    const std::size_t n = swipe_points();
    const std::size_t next = swipe_.index + 1;
    if (next < n) {
      if (swipe_.finger) log(Control::swipe, Touch::Kind::move, *(swipe_.finger = swipe_point(next)));
      swipe_.index = next;
      swipe_.step_order = ++order_;
      return;
    }
    swipe_.began.reset();
    swipe_.active = false;
    if (s_.swipe->kind == SwipeKind::swipe_then_hold) {
      swipe_.holding = true;
      if (swipe_.finger) swipe_.held.push_back(*std::exchange(swipe_.finger, std::nullopt));
    }
    lift(Control::swipe, swipe_.finger);
  }
  std::optional<double> swipe_next() const {
    if (swipe_.start_at) return swipe_.start_at;
    if (!swipe_.began) return std::nullopt;
    return *swipe_.began + kSwipeStepMs * static_cast<double>(swipe_.index);
  }
  void reset_swipe() {
    lift(Control::swipe, swipe_.finger);
    lift_all(Control::swipe, swipe_.held);
    swipe_ = {};
    if (swipe_trigger_) swipe_trigger_->reset();
  }

  void reset_keyboard_controls() {
    reset_tap();
    lift(Control::chord, chord_finger_);
    if (dpad_) dpad_->reset();
    reset_swipe();
    if (macro_) macro_->reset();
    if (macro2_) macro2_->reset();
  }

  // ---- time ---------------------------------------------------------------------------------------------------

  // Every timer of the scene, by when it is due and when it was set: the engine fires them one at a time in that
  // order, whatever control they belong to, and the controls draw from one random stream as they fire.
  enum class Wait : std::uint8_t {
    pair,
    swipe_trigger,
    swipe_step,
    tap_lift,
    tap_repeat,
    tap_long,
    dpad,
    aim,
    aim2,
    macro,
    macro2,
    switch_left  // a scene switch a disposed macro left set
  };
  struct Due {
    std::pair<double, std::uint64_t> when;
    Wait wait;
    std::size_t index = 0;
  };
  std::optional<Due> next_due() const {
    std::optional<Due> out;
    const auto take = [&](std::optional<std::pair<double, std::uint64_t>> when, Wait wait, std::size_t index = 0) {
      if (when && (!out || *when < out->when)) out = Due{*when, wait, index};
    };
    for (std::size_t i = 0; i < r_.pair_waits.size(); ++i)
      take(std::pair{r_.pair_waits[i].due, r_.pair_waits[i].order}, Wait::pair, i);
    if (swipe_trigger_) take(swipe_trigger_->next_timer(), Wait::swipe_trigger);
    if (const auto at = swipe_next()) take(std::pair{*at, swipe_.step_order}, Wait::swipe_step);
    for (std::size_t i = 0; i < tap_lifts_.size(); ++i)
      take(std::pair{tap_lifts_[i].due, tap_lifts_[i].order}, Wait::tap_lift, i);
    take(tap_repeat_, Wait::tap_repeat);
    take(tap_long_, Wait::tap_long);
    if (dpad_) take(dpad_->next_timer(), Wait::dpad);
    if (aim_) take(aim_->next_timer(), Wait::aim);
    if (aim2_) take(aim2_->next_timer(), Wait::aim2);
    if (macro_) take(macro_->next_timer(), Wait::macro);
    if (macro2_) take(macro2_->next_timer(), Wait::macro2);
    for (std::size_t i = 0; i < switches_.size(); ++i)
      take(std::pair{std::get<0>(switches_[i]), std::get<1>(switches_[i])}, Wait::switch_left, i);
    return out;
  }
  std::optional<double> next_event() const {
    const auto due = next_due();
    return due ? std::optional(due->when.first) : std::nullopt;
  }

  void fire(double t) {
    for (auto due = next_due(); due && due->when.first <= t; due = next_due()) {
      fire_one(*due);
      if (pending_switch_) switch_scene(*std::exchange(pending_switch_, std::nullopt));
    }
  }
  void fire_one(const Due& due) {
    switch (due.wait) {
      case Wait::pair: {
        const std::string name = r_.pair_waits[due.index].key;
        r_.pair_waits.erase(r_.pair_waits.begin() + static_cast<std::ptrdiff_t>(due.index));
        return pair_timeout(name);
      }
      case Wait::swipe_trigger:
        return swipe_trigger_->fire_next();
      case Wait::swipe_step:
        return swipe_.start_at ? swipe_start() : swipe_play_next();
      case Wait::tap_lift: {
        const std::uint64_t id = tap_lifts_[due.index].id;
        tap_lifts_.erase(tap_lifts_.begin() + static_cast<std::ptrdiff_t>(due.index));
        return fire_tap_lift(id);
      }
      case Wait::tap_repeat:
        tap_repeat_->first += std::max(s_.tap->interval, 1.0);
        return tap_once();
      case Wait::tap_long:
        tap_long_.reset();
        if (s_.tap->kind != TapKind::long_hold) return tap_once();
        take_contact(Control::tap, sync_finger_, tap_point());
        tap_long_held_ = true;
        return;
      case Wait::dpad:
        return dpad_->fire_next();
      case Wait::aim:
        return aim_->fire_next();
      case Wait::aim2:
        return aim2_->fire_next();
      case Wait::macro:
        return macro_->fire_next();
      case Wait::macro2:
        return macro2_->fire_next();
      case Wait::switch_left: {
        const std::string name = std::get<2>(switches_[due.index]);
        switches_.erase(switches_.begin() + static_cast<std::ptrdiff_t>(due.index));
        return switch_scene(name);
      }
    }
  }

  std::vector<SceneSpec> scenes_;
  std::size_t first_ = 0;
  SceneSpec s_;
  OffsetSpec global_;
  std::array<std::vector<Touch>, static_cast<std::size_t>(Control::count)> log_;
  double now_ = 0;
  Placement place_;
  std::set<std::string> held_;
  std::vector<std::string> press_order_;
  Routing r_;
  std::uint64_t order_ = 0;  // counts the waits set, in the order the engine would set its timers

  std::vector<LiveTap> taps_;
  struct TapLift {
    double due;
    std::uint64_t order, id;  // also of taps already up
  };
  std::vector<TapLift> tap_lifts_;
  std::set<std::pair<std::string, bool>> tap_keys_;  // the holds standing: key, and whether a macro's
  double last_wheel_ = 0;                            // a new load keeps it, a new engine starts again
  std::optional<Phone> sync_finger_;                 // a "Sync" finger, or the finger a "Long" press holds
  std::optional<std::pair<double, std::uint64_t>> tap_repeat_, tap_long_;  // (due, order set)
  bool tap_long_held_ = false;
  bool tap_sync_down_ = false;  // a "Sync" Tap's keys are down, whether or not its finger found a contact
  double tap_press_ = 0;
  std::uint64_t next_tap_ = 1;
  std::optional<Phone> chord_finger_;
  std::optional<DpadModel> dpad_;
  SwipeState swipe_;
  std::optional<TriggerModel> swipe_trigger_;
  std::optional<MacroModel> macro_, macro2_;
  std::optional<std::string> pending_switch_;
  std::vector<std::tuple<double, std::uint64_t, std::string>> switches_;  // (due, order set, scene) of macros gone
  bool tearing_down_ = false;
  Pct cursor_pct_{50, 50};  // the engine's, kept across loads
  std::optional<AimingModel> aim_, aim2_;
  bool aiming_ = false;  // the engine's aiming flag: what the last Aiming control to switch its mode said
  std::vector<Control> aim_turns_;
  std::vector<bool> aiming_events_;
  std::uint64_t seed_ = 1;
  ModelRng rng_{seed_};  // the engine's random source, seeded as the driver seeds it
  std::vector<Phone> cursor_;
};

}  // namespace tovix_lib::runtime_engine::testing::model
