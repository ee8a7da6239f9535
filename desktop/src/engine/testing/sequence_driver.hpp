#pragma once
// Drives a whole engine on fake time through a sequence read from bytes: a payload of random mappings of every
// kind (records drawn from their whole ranges, editor values and nonsense alike), then key downs and ups, mouse
// motion, wheel, cursor, scene loads, releases, orientation and transform changes, stop and start, with time
// advancing by random steps. After every step it checks what must always hold and says what broke. The property
// test and the fuzz target share it; a sequence is also written step by step (SequenceWriter) for seeds.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/mappers/aiming.hpp"
#include "engine/mappers/dpad.hpp"
#include "engine/mappers/macro_.hpp"
#include "engine/mappers/simple_swipe.hpp"
#include "engine/testing/fakes.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib::runtime_engine::testing::sequence {

// Work one pass may do (touch reports sent and random numbers drawn): eight plans of the longest Dpad path (two
// draws a point), as a key bound several times over to Dpads makes; about a millisecond of engine time (the
// worst-record pass of engine_bench plans one).
inline constexpr std::size_t kWorkPerPass = 8 * 2 * mappers::kDpadMaxPathPoints;
// A pass far beyond its bound is a runaway: the check throws out of it rather than wait for its end.
inline constexpr std::size_t kRunawayWork = 20 * kWorkPerPass;
inline constexpr std::size_t kMaxSteps = 600;
inline constexpr std::size_t kMaxMappings = 5;
// Passes one sequence may take in all, so a fast timer over long waits keeps a run short; a sequence that uses
// them up ends there.
inline constexpr std::size_t kMaxPasses = 40'000;

// The values a record's number is drawn from: the editor's ranges, their edges, and what a template may carry.
inline constexpr std::array<double, 24> kNumbers{0,   1,   0.5, 2,   3,   10,   15,   20, 30,  45,   50,  75,
                                                 100, 120, 299, 300, 500, 1000, 5000, -1, -50, 1e-4, 1e8, 1e300};
inline constexpr std::array<double, 12> kPercents{0, 0.5, 10, 25, 50, 50, 60, 75, 99.5, 100, -20, 1e6};
inline constexpr std::array<double, 12> kMotions{0, 1, -1, 2, -2, 3, -3, 10, -10, 200, -200, 1e9};
inline constexpr std::array<double, 18> kTimeSteps{0,  1,  5,  9,   10,  15,  16,  20,   30,
                                                   33, 50, 75, 100, 250, 300, 301, 1000, 6000};
inline constexpr std::array<const char*, 8> kKeys{"KEYCODE_A",        "KEYCODE_B",          "KEYCODE_C",
                                                  "KEYCODE_D",        "KEYCODE_SHIFT_LEFT", "BUTTON_PRIMARY",
                                                  "BUTTON_SECONDARY", "KEYCODE_GRAVE"};
inline constexpr std::array<std::pair<double, double>, 6> kScreens{
    {{1080, 1920}, {1920, 1080}, {1000, 2000}, {1000, 1000}, {30, 40}, {0, 0}}};

// Payloads of sequences written by hand (a first byte of 255 picks one by the next byte): the scenes the faults
// mended so far showed up in.
inline constexpr std::array<const char*, 5> kSeedPayloads{
    // Hold macros: the editor's own, and one with a release list and a second state.
    R"({"deviceWidth":1000,"deviceHeight":1000,"activeSceneId":"s0","config":{"scenes":[{"id":"s0","name":"S0","mappings":[
      {"mappingType":"Macro","shortcuts":[{"keyName":"KEYCODE_A"}],"states":[{"keyDownCommands":[{"commandType":"TapCommand","position":{"x":50,"y":50},"duration":50}],
        "loopCommands":[{"commandType":"TapCommand","position":{"x":60,"y":50},"duration":50}],"keyUpCommands":[],"loopInterval":100,"loopType":"Hold"}]},
      {"mappingType":"Macro","shortcuts":[{"keyName":"KEYCODE_B"}],"states":[{"keyDownCommands":[{"commandType":"TapCommand","position":{"x":50,"y":50},"duration":50}],
        "loopCommands":[{"commandType":"TapCommand","position":{"x":60,"y":50},"duration":50}],
        "keyUpCommands":[{"commandType":"TapCommand","position":{"x":70,"y":50},"duration":10}],"loopInterval":100,"loopType":"Hold"},
        {"keyDownCommands":[],"loopCommands":[],"keyUpCommands":[],"loopInterval":100,"loopType":"Hold"}]}]},
      {"id":"s1","name":"S1","mappings":[]}]}})",
    // Aiming "Default" with a re-centre delay and an auto-release, a FreeLook and two Taps.
    R"({"deviceWidth":1000,"deviceHeight":2000,"activeSceneId":"s0","config":{"scenes":[{"id":"s0","name":"S0","mappings":[
      {"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}],"radius":10,"hasBoundary":true,
        "recenterDelay":100,"autoRelease":true,"autoReleaseDelay":20,"sensitivity":{"x":1,"y":1}},
      {"mappingType":"FreeLook","position":{"x":80,"y":20},"sensitivity":{"x":1,"y":1},"shortcuts":[{"keyName":"KEYCODE_SHIFT_LEFT"}]},
      {"mappingType":"Tap","position":{"x":10,"y":10},"shortcuts":[{"keyName":"KEYCODE_A"}]},
      {"mappingType":"Tap","position":{"x":20,"y":10},"shortcuts":[{"keyName":"KEYCODE_B"}]}]},
      {"id":"s1","name":"S1","mappings":[]}]}})",
    // Aiming "Nonstop" beside two Taps.
    R"({"deviceWidth":1000,"deviceHeight":2000,"activeSceneId":"s0","config":{"scenes":[{"id":"s0","name":"S0","mappings":[
      {"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}],"radius":10,"hasBoundary":true,
        "recenterMode":"Nonstop","sensitivity":{"x":1,"y":1}},
      {"mappingType":"Tap","position":{"x":10,"y":10},"shortcuts":[{"keyName":"KEYCODE_A"}]},
      {"mappingType":"Tap","position":{"x":20,"y":10},"shortcuts":[{"keyName":"KEYCODE_B"}]}]},
      {"id":"s1","name":"S1","mappings":[]}]}})",
    // Aiming with no boundary and a half-step sensitivity, and a FreeLook.
    R"({"deviceWidth":1000,"deviceHeight":2000,"activeSceneId":"s0","config":{"scenes":[{"id":"s0","name":"S0","mappings":[
      {"mappingType":"Aiming","position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}],"sensitivity":{"x":0.5,"y":1.5}},
      {"mappingType":"FreeLook","position":{"x":80,"y":20},"sensitivity":{"x":1,"y":1},"shortcuts":[{"keyName":"KEYCODE_SHIFT_LEFT"}]}]},
      {"id":"s1","name":"S1","mappings":[]}]}})",
    // Dpads with the worst step sizes and jitter period.
    R"({"deviceWidth":1080,"deviceHeight":1920,"activeSceneId":"s0","config":{"scenes":[{"id":"s0","name":"S0","mappings":[
      {"mappingType":"Dpad","position":{"x":50,"y":75},"radius":50,"minStepSize":0.0001,"maxStepSize":0.0001,"frequency":60,
        "enableHumanLikeMovement":true,"enableJitter":true,"jitterAmplitude":2,"jitterPeriodMs":1e8,
        "up":{"keyName":"KEYCODE_A"},"down":{"keyName":"KEYCODE_B"},"left":{"keyName":"KEYCODE_C"},"right":{"keyName":"KEYCODE_D"},
        "shortcuts":[{"keyName":"KEYCODE_A"},{"keyName":"KEYCODE_B"},{"keyName":"KEYCODE_C"},{"keyName":"KEYCODE_D"}]},
      {"mappingType":"Dpad","position":{"x":20,"y":75},"radius":30,"minStepSize":-5,"maxStepSize":-50,"frequency":100,
        "up":{"keyName":"KEYCODE_A"},"down":{"keyName":"KEYCODE_B"},"left":{"keyName":"KEYCODE_C"},"right":{"keyName":"KEYCODE_D"},
        "shortcuts":[{"keyName":"KEYCODE_A"},{"keyName":"KEYCODE_B"},{"keyName":"KEYCODE_C"},{"keyName":"KEYCODE_D"}]}]},
      {"id":"s1","name":"S1","mappings":[]}]}})",
};
inline constexpr std::uint8_t kSeedPayloadMark = 255;

// The operations of a step, in the order of their byte values.
enum class Op : std::uint8_t {
  key_down,
  key_up,
  motion,
  wheel,
  cursor_pos,
  cursor_tap,
  release_keyboard,
  release_mouse,
  release_all,
  load,
  orientation,
  transform,
  trails,
  stop_start,
  advance,
  advance_more,
  count
};

// Reads the bytes as small choices; past the end every read is 0.
class ByteSource {
 public:
  explicit ByteSource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : byte() % n; }
  template <class T, std::size_t N>
  T from(const std::array<T, N>& values) {
    return values[pick(N)];
  }
  bool chance(int in256) { return byte() < in256; }
  bool done() const { return at_ >= data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Writes the choices a ByteSource reads back, for seeds written by hand.
class SequenceWriter {
 public:
  SequenceWriter& raw(std::uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  template <class T, std::size_t N>
  SequenceWriter& value(const std::array<T, N>& values, T v) {
    const auto it = std::find(values.begin(), values.end(), v);
    return raw(static_cast<std::uint8_t>(it - values.begin()));
  }
  SequenceWriter& op(Op o) { return raw(static_cast<std::uint8_t>(o)); }
  // A hand-written payload and the seed of the random source.
  SequenceWriter& seed_payload(std::size_t index) {
    return raw(kSeedPayloadMark).raw(static_cast<std::uint8_t>(index)).raw(1);
  }
  // Each step reads its operation, a key and then its own values.
  SequenceWriter& key(bool down, std::string_view name) {
    const auto it = std::find_if(kKeys.begin(), kKeys.end(), [&](const char* k) { return name == k; });
    return op(down ? Op::key_down : Op::key_up).raw(static_cast<std::uint8_t>(it - kKeys.begin()));
  }
  SequenceWriter& tap(std::string_view name, double hold_ms) { return key(true, name).wait(hold_ms).key(false, name); }
  SequenceWriter& motion(double dx, double dy) { return op(Op::motion).raw(0).value(kMotions, dx).value(kMotions, dy); }
  SequenceWriter& wait(double ms) { return op(Op::advance).raw(0).value(kTimeSteps, ms); }
  SequenceWriter& then(Op o, std::uint8_t arg = 0) { return op(o).raw(0).raw(arg); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The phone's view: which contacts the reports have put down. Every report must agree with it.
struct PhoneView {
  std::array<bool, kFingerSlots> down{};
  std::size_t count() const { return static_cast<std::size_t>(std::count(down.begin(), down.end(), true)); }
};

// What the engine sends: checked against the phone's view as it arrives, and counted as work.
class CheckingSink final : public bridge::HidReportSink {
 public:
  void send_report(std::uint16_t hid_id, std::span<const std::uint8_t> r) override {
    if (++work > kRunawayWork) throw std::runtime_error("a pass that never ends");
    if (hid_id != bridge::kTouchHidId) return;
    if (r.size() != 11) return fail(fmt::format("a touch report of {} bytes", r.size()));
    const std::uint8_t tip = r[0];
    const std::uint8_t contact = r[1];
    const auto u32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(r[at]) | static_cast<std::uint32_t>(r[at + 1]) << 8 |
             static_cast<std::uint32_t>(r[at + 2]) << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
    };
    if (stopped) return fail("a touch report after Stop");
    if (contact >= kFingerSlots || tip > 1) return fail(fmt::format("contact {} tip {}", contact, tip));
    if (u32(2) > kHidMax || u32(6) > kHidMax) return fail(fmt::format("coordinates {} {}", u32(2), u32(6)));
    if (tip == 1 && !phone.down[contact] && quiet)
      return fail(fmt::format("contact {} touched down after releasing everything with no input since", contact));
    phone.down[contact] = tip == 1;
    if (r[10] != phone.count())
      return fail(fmt::format("count {} while the phone holds {} contacts", r[10], phone.count()));
  }
  void fail(std::string what) {
    if (broken.empty()) broken = std::move(what);
  }

  PhoneView phone;
  std::size_t work = 0;
  bool stopped = false;
  bool quiet = false;  // since a release of everything, with no input after it
  std::string broken;
};

class CountingRandom final : public rt::RandomSource {
 public:
  CountingRandom(std::uint64_t seed, std::shared_ptr<CheckingSink> work) : rng_(seed | 1), work_(std::move(work)) {}
  double next() override {
    if (++work_->work > kRunawayWork) throw std::runtime_error("a pass that never ends");
    return rng_.next();
  }

 private:
  rt::EngineRng rng_;
  std::shared_ptr<CheckingSink> work_;
};

struct QuietEmitter final : bridge::EventEmitter {
  void emit_to(std::string_view, std::string_view, std::string) override {}
};

// When the engine loop would next wake on its own, if that is by `until`: time passes as the loop lets it.
inline std::optional<double> next_wake_by(const FakeClock& clock, engine::Engine& engine, double until) {
  const double wake = clock.now() + engine.wait_ms();
  if (wake > until) return std::nullopt;
  return std::max(wake, clock.now());
}

// What broke, the payload, and the steps that led there.
inline std::string failure_report(const std::string& failure, const std::string& payload,
                                  const std::vector<std::string>& steps) {
  std::string out = failure + "\n  payload: " + payload + "\n  steps:";
  for (const auto& s : steps) out += "\n    " + s;
  return out;
}

class Driver {
 public:
  explicit Driver(std::span<const std::uint8_t> data) : in_(data) {}

  // Runs the sequence; empty when every rule held, else what broke and the steps that led there.
  std::string run() {
    try {
      build_payload();
      start();
      step("load", command::Load{payload()});
      for (std::size_t i = 0; i < kMaxSteps && !in_.done() && failure_.empty() && passes_left_ > 0; ++i) one_step();
      // Then every key up, and time for every delay of the Parts to pass.
      if (failure_.empty() && passes_left_ > 0) settle();
    } catch (const std::exception& e) {
      fail(std::string("the engine failed: ") + e.what());
    }
    return failure_.empty() ? std::string() : failure_report(failure_, payload_json_, log_);
  }

 private:
  // ---- the payload ----------------------------------------------------------------------------------------

  std::string number() { return fmt::format("{}", in_.from(kNumbers)); }
  std::string position() { return fmt::format(R"({{"x":{},"y":{}}})", in_.from(kPercents), in_.from(kPercents)); }
  std::string boolean() { return in_.chance(128) ? "true" : "false"; }
  std::string key_name() { return in_.pick(9) == 8 ? "" : kKeys[in_.pick(kKeys.size())]; }
  std::string shortcut() {
    static constexpr std::array<const char*, 3> triggers{"Sync", "Short", "Long"};
    const std::string name = key_name();
    const std::size_t shape = in_.pick(8);
    const char* modifier = shape == 6 ? "KEYCODE_SHIFT_LEFT" : "";
    const bool simultaneous = shape == 7;
    const char* trigger = in_.pick(3) == 0 ? triggers[in_.pick(3)] : "Sync";
    return fmt::format(R"({{"keyName":"{}","modifier":"{}","isSimultaneous":{},"triggerType":"{}"}})", name, modifier,
                       simultaneous, trigger);
  }
  template <std::size_t N>
  std::string choice(const std::array<const char*, N>& texts) {
    return fmt::format("\"{}\"", texts[in_.pick(N)]);
  }
  std::string commands() {
    static constexpr std::array<const char*, 2> actions_on{"On", "Off"};
    static constexpr std::array<const char*, 3> actions{"Down", "Up", "DownAndUp"};
    std::string out = "[";
    const std::size_t n = in_.pick(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ",";
      switch (in_.pick(7)) {
        case 0:
        case 1:
          out += fmt::format(R"({{"commandType":"TapCommand","position":{},"duration":{}}})", position(), number());
          break;
        case 2:
          out += fmt::format(R"({{"commandType":"ShortcutCommand","shortcut":{},"action":{}}})", shortcut(),
                             choice(actions));
          break;
        case 3:
          out += fmt::format(R"({{"commandType":"AimingModeCommand","aimingType":{}}})", choice(actions_on));
          break;
        case 4:
          out += fmt::format(R"({{"commandType":"DelayCommand","delay":{}}})", number());
          break;
        case 5:
          out += fmt::format(R"({{"commandType":"SwitchSceneCommand","sceneName":"{}"}})",
                             in_.chance(128) ? "S0" : "S1");
          break;
        default:
          out += R"({"commandType":"ResetCommand"})";
      }
    }
    return out + "]";
  }
  std::string shortcuts(std::initializer_list<std::string> also) {
    std::string out = "[";
    for (const auto& s : also) out += (out.size() > 1 ? "," : "") + s;
    const std::size_t extra = in_.pick(3);
    for (std::size_t i = 0; i < extra; ++i) out += (out.size() > 1 ? "," : "") + shortcut();
    return out + "]";
  }

  // What an Aiming and a FreeLook record share.
  std::string area(const char* kind) {
    static constexpr std::array<const char*, 3> recenter{"Default", "Nonstop", "Stop"};
    const std::string s = shortcut();
    return fmt::format(R"("mappingType":"{}","position":{},"shortcut":{},"shortcuts":{},"radius":{},"hasBoundary":{},)"
                       R"("sensitivity":{{"x":{},"y":{}}},"recenterMode":{},"recenterDelay":{})",
                       kind, position(), s, shortcuts({s}), number(), boolean(), number(), number(), choice(recenter),
                       number());
  }

  std::string mapping() {
    static constexpr std::array<const char*, 5> tap_modes{"Sync", "Interval", "SingleOnDown", "Single", "Long"};
    static constexpr std::array<const char*, 4> directions{"FixedToFixed", "FixedToMouse", "MouseToFixed",
                                                           "MouseOffset"};
    static constexpr std::array<const char*, 3> swipe_modes{"Instant", "SwipeThenHold", "HoldThenSwipe"};
    static constexpr std::array<const char*, 2> loops{"Hold", "Release"};
    switch (in_.pick(6)) {
      case 0: {
        const std::string s = shortcut();
        return fmt::format(
            R"({{"mappingType":"Tap","position":{},"shortcut":{},"shortcuts":{},"mode":{},"interval":{},)"
            R"("duration":{},"syncReleaseWhileLongPress":{}}})",
            position(), s, shortcuts({s}), choice(tap_modes), number(), number(), boolean());
      }
      case 1: {
        const std::string up = shortcut(), down = shortcut(), left = shortcut(), right = shortcut(),
                          radius = shortcut();
        return fmt::format(
            R"({{"mappingType":"Dpad","position":{},"angle":{},"radius":{},"minStepSize":{},"maxStepSize":{},)"
            R"("frequency":{},"up":{},"down":{},"left":{},"right":{},"releaseDelay":{},"enableRadiusChange":{},)"
            R"("changeRadiusShortcut":{},"radiusOffsetValue":{},"holdToChangeRadius":{},"enableHumanLikeMovement":{},)"
            R"("randomOffset":{},"enableJitter":{},"jitterAmplitude":{},"jitterPeriodMs":{},"shortcuts":{}}})",
            position(), number(), number(), number(), number(), number(), up, down, left, right, number(), boolean(),
            radius, number(), boolean(), boolean(), number(), boolean(), number(), number(),
            shortcuts({up, down, left, right, radius}));
      }
      case 2:
        return "{" + area("Aiming") + fmt::format(R"(,"autoRelease":{},"autoReleaseDelay":{}}})", boolean(), number());
      case 3:
        return "{" + area("FreeLook") + fmt::format(R"(,"enterDelay":{},"exitDelay":{}}})", number(), number());
      case 4: {
        const std::string s = shortcut();
        return fmt::format(R"({{"mappingType":"SimpleSwipe","position":{},"shortcut":{},"shortcuts":{},"direction":{},)"
                           R"("mode":{},"start":{},"end":{},"offset":{},"duration":{}}})",
                           position(), s, shortcuts({s}), choice(directions), choice(swipe_modes), position(),
                           position(), position(), number());
      }
      default: {
        const std::string s = shortcut(), reset = shortcut();
        std::string states;
        const std::size_t n = 1 + in_.pick(3);
        for (std::size_t i = 0; i < n; ++i)
          states += fmt::format(R"({}{{"keyDownCommands":{},"loopCommands":{},"keyUpCommands":{},"loopInterval":{},)"
                                R"("loopType":{}}})",
                                i ? "," : "", commands(), commands(), commands(), number(), choice(loops));
        return fmt::format(R"({{"mappingType":"Macro","shortcut":{},"resetShortcut":{},"shortcuts":{},"states":[{}]}})",
                           s, reset, shortcuts({s, reset}), states);
      }
    }
  }

  void build_payload() {
    const std::uint8_t first = in_.byte();
    if (first == kSeedPayloadMark) {
      payload_json_ = kSeedPayloads[in_.pick(kSeedPayloads.size())];
      seed_ = in_.byte() * 0x100000001B3ULL + 1;
      return;
    }
    const auto [w, h] = kScreens[first % kScreens.size()];
    std::string scenes;
    for (int i = 0; i < 2; ++i) {
      std::string mappings;
      const std::size_t n = in_.pick(kMaxMappings + 1);
      for (std::size_t m = 0; m < n; ++m) mappings += (m ? "," : "") + mapping();
      scenes += fmt::format(
          R"({}{{"id":"s{}","name":"S{}","enableRandomOffset":{},"randomOffset":{},"mappings":[{}]}})", i ? "," : "", i,
          i, boolean(), in_.from(kNumbers), mappings);
    }
    payload_json_ = fmt::format(
        R"({{"deviceWidth":{},"deviceHeight":{},"activeSceneId":"s0","config":{{"scenes":[{}]}}}})", w, h, scenes);
    seed_ = in_.byte() * 0x100000001B3ULL + 1;
  }

  config::EngineLoadPayload payload(const char* active = "s0") const {
    auto value = tovix::json::parse(payload_json_);
    if (!value) throw std::runtime_error("the payload does not parse");
    auto read = config::read_load_payload(std::move(*value));
    if (!read) throw std::runtime_error("the payload does not read");
    read->active_scene_id = active;
    return std::move(*read);
  }

  // ---- steps ----------------------------------------------------------------------------------------------

  void start() {
    sink_->stopped = false;
    engine_ = engine::Engine::create(
        {clock_.handle(), std::make_unique<CountingRandom>(seed_++, sink_), sink_, std::make_shared<QuietEmitter>()});
  }

  void one_step() {
    const auto op = static_cast<Op>(in_.pick(static_cast<std::size_t>(Op::count)));
    const std::string key = kKeys[in_.pick(kKeys.size())];
    const InputSource source = key.starts_with("BUTTON_") ? InputSource::mouse : InputSource::keyboard;
    switch (op) {
      case Op::key_down:
        return step("down " + key, command::Key{key, source, true});
      case Op::key_up:
        return step("up " + key, command::Key{key, source, false});
      case Op::motion: {
        const double dx = in_.from(kMotions), dy = in_.from(kMotions);
        return step(fmt::format("motion {} {}", dx, dy), command::Motion{dx, dy});
      }
      case Op::wheel:
        return step("wheel", command::Wheel{in_.chance(128) ? -1.0 : 1.0});
      case Op::cursor_pos: {
        const double x = in_.from(kPercents), y = in_.from(kPercents);
        return step(fmt::format("cursor {} {}", x, y), command::CursorPos{x, y});
      }
      case Op::cursor_tap: {
        const auto phase = static_cast<TapPhase>(in_.pick(3));
        return step(fmt::format("cursor tap {}", static_cast<int>(phase)), command::CursorTap{phase, 40, 60});
      }
      case Op::release_keyboard:
        return step("release keyboard", command::Release{ReleaseScope::keyboard});
      case Op::release_mouse:
        return step("release mouse", command::Release{ReleaseScope::mouse});
      case Op::release_all:
        return step("release all", command::ReleaseAll{});
      case Op::load: {
        const char* scene = in_.chance(128) ? "s0" : "s1";
        return step(std::string("load ") + scene, command::Load{payload(scene)});
      }
      case Op::orientation: {
        const auto o = static_cast<ScreenOrientation>(in_.pick(4));
        return step(fmt::format("orientation {}", static_cast<int>(o)), command::SetOrientation{o});
      }
      case Op::transform: {
        if (in_.chance(128)) return step("no transform", command::SetTransform{});
        return step("transform", command::SetTransform{AffineTransform{0, 1, 0, -1, 0, 100}});
      }
      case Op::trails:
        return step("trails", command::SetTrails{in_.chance(128)});
      case Op::stop_start:
        return stop_start();
      case Op::advance:
      case Op::advance_more:
        return advance(in_.from(kTimeSteps));
      case Op::count:
        break;
    }
  }

  void step(const std::string& what, EngineCommand command) {
    note(what);
    const bool input = !std::holds_alternative<command::Release>(command) &&
                       !std::holds_alternative<command::ReleaseAll>(command) &&
                       !std::holds_alternative<command::SetOrientation>(command) &&
                       !std::holds_alternative<command::SetTransform>(command) &&
                       !std::holds_alternative<command::SetTrails>(command) &&
                       !std::holds_alternative<command::CursorPos>(command);
    if (input) sink_->quiet = false;
    const bool release_all = std::holds_alternative<command::ReleaseAll>(command);
    sink_->work = 0;
    engine_->pass(std::move(command));
    check_work(what);
    if (release_all) {
      if (sink_->phone.count() != 0) fail("a contact still down after releasing everything");
      sink_->quiet = true;
    }
    check();
  }

  // Time passes as the loop lets it: a pass at every deadline on the way.
  void advance(double ms) {
    note(fmt::format("+{} ms", ms));
    const double until = clock_.now() + ms;
    while (failure_.empty()) {
      const auto wake = next_wake_by(clock_, *engine_, until);
      if (!wake) break;
      if (passes_left_ == 0) return;
      --passes_left_;
      clock_.set(*wake);
      sink_->work = 0;
      engine_->pass(std::nullopt);
      check_work("a timer pass");
      check();
    }
    clock_.set(until);
  }

  void stop_start() {
    note("stop, start");
    if (!engine_->pass(command::Stop{})) engine_->shutdown();
    if (sink_->phone.count() != 0) fail("a contact still down after Stop");
    sink_->stopped = true;
    advance_stopped();
    engine_.reset();
    start();
    if (in_.chance(192)) step("load", command::Load{payload()});
  }

  // A stopped engine is never passed again; its time goes by with nothing sent.
  void advance_stopped() { clock_.advance(in_.from(kTimeSteps)); }

  // Every key up, then long enough for every delay of the Parts.
  void settle() {
    note("every key up");
    for (InputSource source : {InputSource::keyboard, InputSource::mouse}) {
      const auto held = engine_->held(source);
      for (const auto& key : held) step("up " + key, command::Key{key, source, false});
    }
    advance(mappers::kMacroDelayMaxMs + 1000);  // the longest pause of a macro, and every shorter delay
  }

  // ---- rules ----------------------------------------------------------------------------------------------

  void check_work(const std::string& what) {
    if (sink_->work > kWorkPerPass) fail(fmt::format("{} did {} units of work", what, sink_->work));
  }

  void check() {
    if (!sink_->broken.empty()) return fail(sink_->broken);
    const auto& slots = engine_->fingers().slots();
    const auto& entries = engine_->mappers();
    // The phone holds exactly what the table holds.
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (slots[i].active != sink_->phone.down[i]) return fail(fmt::format("slot {} and the phone disagree", i));

    bool keys_held_by_macro = false;
    std::set<std::uint64_t> allowed{0};  // the cursor's own touch
    for (const auto& e : entries) {
      if (const auto* m = std::get_if<std::shared_ptr<mappers::MacroMapper>>(&e.mapper))
        keys_held_by_macro = keys_held_by_macro || (*m)->holds_keys();
      if (e.kind == mappers::MapperKind::free_look) continue;
      const auto held = static_cast<std::size_t>(std::count_if(
          slots.begin(), slots.end(), [&](const FingerSlot& s) { return s.active && s.owner == e.owner; }));
      std::size_t most = kFingerSlots;
      if (e.kind == mappers::MapperKind::dpad) most = 1;
      // A "SwipeThenHold" press after its path has ended starts a new swipe beside the finger it holds.
      if (const auto* w = std::get_if<std::shared_ptr<mappers::SimpleSwipeMapper>>(&e.mapper);
          w && (*w)->record().mode != config::SwipeMode::swipe_then_hold)
        most = 1;
      if (const auto* a = std::get_if<std::shared_ptr<mappers::AimingMapper>>(&e.mapper))
        most = (*a)->replacing() ? 2 : 1;
      if (held > most)
        return fail(fmt::format("the {} mapper {} holds {} fingers", static_cast<int>(e.kind), e.owner, held));
      allowed.insert(e.owner);
    }
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (slots[i].active && !allowed.contains(*slots[i].owner))
        return fail(fmt::format("slot {} is held by {}, no mapper of the scene", i, *slots[i].owner));

    // With every key up and nothing timed left, only what stays on by design may hold a finger: the cursor's
    // touch, an aiming finger in aiming mode, what a macro's pressed shortcut holds.
    const bool idle = engine_->held(InputSource::keyboard).empty() && engine_->held(InputSource::mouse).empty() &&
                      engine_->context().runtime->timer_count() == 0;
    if (!idle || keys_held_by_macro) return;
    std::set<std::uint64_t> may_hold{0};
    for (const auto& e : entries)
      if (const auto* a = std::get_if<std::shared_ptr<mappers::AimingMapper>>(&e.mapper); a && (*a)->aiming_on())
        may_hold.insert(e.owner);
    for (std::size_t i = 0; i < kFingerSlots; ++i)
      if (slots[i].active && !may_hold.contains(*slots[i].owner))
        return fail(
            fmt::format("slot {} of mapper {} is down with every key up and nothing left to run", i, *slots[i].owner));
  }

  void note(std::string what) {
    log_.push_back(fmt::format("{:.0f}: {}", clock_.now(), std::move(what)));
    if (log_.size() > 80) log_.erase(log_.begin());
  }
  void fail(std::string what) {
    if (failure_.empty()) failure_ = std::move(what);
  }

  ByteSource in_;
  FakeClock clock_;
  std::shared_ptr<CheckingSink> sink_ = std::make_shared<CheckingSink>();
  std::shared_ptr<engine::Engine> engine_;
  std::string payload_json_;
  std::uint64_t seed_ = 1;
  std::size_t passes_left_ = kMaxPasses;
  std::vector<std::string> log_;
  std::string failure_;
};

inline std::string run(std::span<const std::uint8_t> data) { return Driver(data).run(); }

}  // namespace tovix_lib::runtime_engine::testing::sequence
