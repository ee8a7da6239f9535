// The mapping engine's latency per input event, printed as medians and 99th percentiles:
//   processing: the command taken by the engine pass until the touch report's bytes reach the HID sink, for a
//               key press on a Tap mapping and for a motion event on an Aiming mapping;
//   hop:        from runtime_engine_key on the calling thread to the report in the sink on the engine thread;
//   handler:    the runtime_engine_key call alone on the calling thread (reading its arguments, queueing the key);
//   parse:      the one parse of that call's arguments, which the shell does as it checks the message;
//   pass:       one whole engine pass (the command, every due timer, every report) in a macro-heavy scene, where
//               nine macros loop taps in the background while a tenth runs a press list per key, and in a
//               ten-finger scene, where nine keys hold fingers while a tenth comes and goes, and in a scene of
//               records at their worst (a Dpad's tiniest steps and longest jitter, a swipe of days).
// Usage: engine_bench [--iterations N]
//
// The pass figures follow the machine more than the code: each pass comes after a sleep, so it meets caches that
// whatever else ran meanwhile has filled, and on a busy machine one build's ten-finger median reads anywhere from
// 0.7 to 4.7 us. Two builds are compared by running them in turn on one pinned core, many times, and taking the
// median of each pair's ratio; a single run of each says nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/engine_commands.hpp"
#include "engine/bridge.hpp"
#include "engine_stamps.hpp"
#include "engine/engine.hpp"
#include "tovix/base/json_value.hpp"
#include "tovix/shell/invocation.hpp"

namespace {

namespace re = tovix_lib::runtime_engine;
using Clock = std::chrono::steady_clock;

using bench::QuietEvents;
using bench::StampingSink;

re::engine::EngineIo io(std::shared_ptr<StampingSink> sink) {
  return {tovix::shared_system_clock(), std::make_unique<re::rt::EngineRng>(re::rt::seed_now()), std::move(sink),
          std::make_shared<QuietEvents>()};
}

re::command::Load load(const char* mappings) {
  const std::string text = std::string(R"({"config":{"scenes":[{"mappings":)") + mappings + "}]}}";
  auto value = tovix::json::parse(text);
  return re::command::Load{std::move(*re::config::read_load_payload(std::move(*value)))};
}

constexpr const char* kTapScene =
    R"([{"mappingType":"Tap","position":{"x":50,"y":80},"shortcuts":[{"keyName":"KEYCODE_A"}]}])";
constexpr const char* kAimingScene = R"([{"mappingType":"Aiming","position":{"x":60,"y":40},"radius":75,
  "sensitivity":{"x":1,"y":1},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}]}])";

// Nine macros on KEYCODE_1..9 whose "Release" loops tap without pause once started, and one on KEYCODE_M whose
// press list taps, presses KEYCODE_X (a Tap) for 30 ms and taps again.
std::string macro_heavy_scene() {
  std::string out = "[";
  for (int i = 1; i <= 9; ++i)
    out += fmt::format(
        R"({{"mappingType":"Macro","shortcuts":[{{"keyName":"KEYCODE_{}"}}],"states":[{{"loopType":"Release",
      "loopInterval":0,"loopCommands":[{{"commandType":"TapCommand","position":{{"x":{},"y":50}},"duration":5}}]}}]}},)",
        i, i * 10);
  out += R"({"mappingType":"Macro","shortcuts":[{"keyName":"KEYCODE_M"}],"states":[{"keyDownCommands":[
      {"commandType":"TapCommand","position":{"x":50,"y":20},"duration":0},
      {"commandType":"ShortcutCommand","shortcut":{"keyName":"KEYCODE_X"},"action":"DownAndUp"},
      {"commandType":"TapCommand","position":{"x":50,"y":30},"duration":0}]}]},
    {"mappingType":"Tap","position":{"x":90,"y":90},"shortcuts":[{"keyName":"KEYCODE_X"}]}])";
  return out;
}

// Ten Sync Taps on KEYCODE_A..J.
std::string ten_finger_scene() {
  std::string out = "[";
  for (int i = 0; i < 10; ++i)
    out += fmt::format(
        R"({}{{"mappingType":"Tap","position":{{"x":{},"y":60}},"shortcuts":[{{"keyName":"KEYCODE_{}"}}]}})",
        i == 0 ? "" : ",", 5 + i * 10, static_cast<char>('A' + i));
  return out + "]";
}

// Records a template may carry at their worst: a human-like Dpad with the tiniest steps and the longest jitter
// period, and a swipe that lasts for days.
constexpr const char* kWorstRecordScene = R"([{"mappingType":"Dpad","position":{"x":50,"y":75},"radius":50,
  "minStepSize":0.0001,"maxStepSize":0.0001,"frequency":60,"enableHumanLikeMovement":true,"enableJitter":true,
  "jitterAmplitude":2,"jitterPeriodMs":1e8,"up":{"keyName":"KEYCODE_W"},"down":{"keyName":"KEYCODE_S"},
  "left":{"keyName":"KEYCODE_A"},"right":{"keyName":"KEYCODE_D"},"shortcuts":[{"keyName":"KEYCODE_W"},
  {"keyName":"KEYCODE_S"},{"keyName":"KEYCODE_A"},{"keyName":"KEYCODE_D"}]},
  {"mappingType":"SimpleSwipe","direction":"MouseOffset","mode":"Instant","offset":{"x":10,"y":0},"duration":1e9,
  "shortcuts":[{"keyName":"KEYCODE_Q"}]}])";

re::command::Key key(std::string name, bool down) {
  return re::command::Key{std::move(name), re::InputSource::keyboard, down};
}

void report(const char* name, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  std::printf("%-34s n=%-7zu median %8.2f us   p99 %8.2f us   max %8.2f us\n", name, micros.size(), at(0.5), at(0.99),
              micros.back());
}

double since(Clock::time_point t0, std::int64_t stamp_ns) {
  return static_cast<double>(stamp_ns - t0.time_since_epoch().count()) / 1000.0;
}

// One engine pass per command, on this thread.
std::vector<double> processing(const char* scene, const std::function<re::EngineCommand(int)>& event, int n,
                               const std::vector<re::EngineCommand>& setup) {
  auto sink = std::make_shared<StampingSink>();
  auto engine = re::engine::Engine::create(io(sink));
  engine->pass(load(scene));
  for (const auto& c : setup) engine->pass(re::EngineCommand(c));
  std::this_thread::sleep_for(std::chrono::milliseconds(15));  // past the aiming switch's quiet time
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(n));
  for (int i = -n / 10; i < n; ++i) {  // the first tenth warms up
    re::EngineCommand command = event(i);
    sink->arm();
    const auto t0 = Clock::now();
    engine->pass(std::move(command));
    const std::int64_t stamp = sink->stamp_ns.load(std::memory_order_acquire);
    if (i >= 0 && stamp != 0) micros.push_back(since(t0, stamp));
  }
  return micros;
}

// One whole pass per command, timed on this thread.
std::vector<double> whole_pass(const std::string& scene, const std::vector<re::EngineCommand>& setup,
                               const std::function<re::EngineCommand(int)>& event, int n) {
  auto engine = re::engine::Engine::create(io(std::make_shared<StampingSink>()));
  engine->pass(load(scene.c_str()));
  for (const auto& c : setup) engine->pass(re::EngineCommand(c));
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(n));
  for (int i = -n / 10; i < n; ++i) {
    re::EngineCommand command = event(i);
    const auto t0 = Clock::now();
    engine->pass(std::move(command));
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (i >= 0) micros.push_back(took);
    // Let the background loops come due between events, as input arrives every few milliseconds.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return micros;
}

tovix::shell::Invocation key_call(bool down) {
  tovix::shell::Invocation call;
  call.command = "runtime_engine_key";
  call.args_text = std::string(R"({"keyName":"KEYCODE_A","source":"keyboard","down":)") + (down ? "true" : "false") +
                   "}";
  call.args = *tovix::json::parse(call.args_text);  // as the shell hands it over
  call.window_label = "mapping";
  return call;
}

struct HopTimes {
  std::vector<double> hop;      // call to report in the sink
  std::vector<double> handler;  // call to its return
};

// runtime_engine_key on this thread, the report on the engine thread.
HopTimes hop(int n) {
  auto sink = std::make_shared<StampingSink>();
  auto& bridge = re::bridge::engine_bridge();
  if (!bridge.start([sink] { return io(sink); })) std::abort();
  (void)bridge.send_command(load(kTapScene));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  HopTimes times;
  times.hop.reserve(static_cast<std::size_t>(n));
  times.handler.reserve(static_cast<std::size_t>(n));
  for (int i = -n / 10; i < n; ++i) {
    auto call = key_call(i % 2 == 0);
    sink->arm();
    const auto t0 = Clock::now();
    tovix_lib::engine_commands::runtime_engine_key(std::move(call));
    const auto returned = Clock::now();
    std::int64_t stamp = 0;
    const auto deadline = t0 + std::chrono::seconds(1);
    while ((stamp = sink->stamp_ns.load(std::memory_order_acquire)) == 0 && Clock::now() < deadline) {
    }
    if (i < 0) continue;
    if (stamp != 0) times.hop.push_back(since(t0, stamp));
    times.handler.push_back(std::chrono::duration<double, std::micro>(returned - t0).count());
  }
  bridge.stop();
  return times;
}

// The strict reader's parse of a key call's arguments on this thread.
std::vector<double> args_parse(int n) {
  const std::string text = R"({"keyName":"KEYCODE_A","source":"keyboard","down":true})";
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(n));
  for (int i = -n / 10; i < n; ++i) {
    const auto t0 = Clock::now();
    auto tree = tovix::json::parse(text);
    const auto took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!tree) std::abort();
    if (i >= 0) micros.push_back(took);
  }
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 20000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--iterations") == 0) n = std::max(10, std::atoi(argv[i + 1]));

  report("processing: Tap key press/release",
         processing(kTapScene,
                    [](int i) -> re::EngineCommand {
                      return re::command::Key{"KEYCODE_A", re::InputSource::keyboard, i % 2 == 0};
                    },
                    n, {}));
  report("processing: Aiming motion",
         processing(kAimingScene,
                    [](int i) -> re::EngineCommand {
                      return re::command::Motion{i % 2 == 0 ? 3.0 : -3.0, 1.0 - (i % 2) * 2};
                    },
                    n,
                    {re::command::Key{"KEYCODE_GRAVE", re::InputSource::keyboard, true},
                     re::command::Key{"KEYCODE_GRAVE", re::InputSource::keyboard, false}}));
  auto key_hop = hop(std::max(10, n / 4));
  report("hop: runtime_engine_key to sink", std::move(key_hop.hop));
  report("handler: runtime_engine_key", std::move(key_hop.handler));
  report("parse: runtime_engine_key args", args_parse(n));

  std::vector<re::EngineCommand> loops;
  for (int i = 1; i <= 9; ++i) {
    loops.emplace_back(key("KEYCODE_" + std::to_string(i), true));
    loops.emplace_back(key("KEYCODE_" + std::to_string(i), false));
  }
  report("pass: macro-heavy scene",
         whole_pass(
             macro_heavy_scene(), loops, [](int i) -> re::EngineCommand { return key("KEYCODE_M", i % 2 == 0); },
             std::max(10, n / 4)));
  std::vector<re::EngineCommand> nine;
  for (int i = 0; i < 9; ++i) nine.emplace_back(key(std::string("KEYCODE_") + static_cast<char>('A' + i), true));
  report("pass: ten-finger scene",
         whole_pass(
             ten_finger_scene(), nine, [](int i) -> re::EngineCommand { return key("KEYCODE_J", i % 2 == 0); },
             std::max(10, n / 4)));
  report("pass: worst-record scene", whole_pass(
                                         kWorstRecordScene, {},
                                         [](int i) -> re::EngineCommand {
                                           static const char* keys[] = {"KEYCODE_D", "KEYCODE_A", "KEYCODE_Q"};
                                           return key(keys[(i / 2) % 3 < 0 ? 0 : (i / 2) % 3], i % 2 == 0);
                                         },
                                         std::max(12, n / 1000)));
  return 0;
}
