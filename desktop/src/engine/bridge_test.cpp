// Thread suites (the tsan preset runs them): EngineBridge EngineThread BridgeArguments

#include "engine/bridge.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/testing/fakes.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/json_value.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::runtime_engine::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the engine thread sent, stamped with the real time it arrived; read from the test thread.
struct Record {
  std::string what;
  Clock::time_point at;
};

class Recorder {
 public:
  void add(std::string what) {
    std::lock_guard lock(records_lock_);
    records_.push_back({std::move(what), Clock::now()});
    added_.notify_all();
  }
  std::vector<Record> snapshot() const {
    std::lock_guard lock(records_lock_);
    return records_;
  }
  std::vector<Record> matching(std::string_view prefix) const {
    std::lock_guard lock(records_lock_);
    return matching_locked(prefix);
  }
  // Waits until `count` records start with `prefix`, at most ten seconds.
  bool wait_for(std::string_view prefix, std::size_t count) const {
    std::unique_lock lock(records_lock_);
    return added_.wait_for(lock, 10s, [&] { return matching_locked(prefix).size() >= count; });
  }

 private:
  std::vector<Record> matching_locked(std::string_view prefix) const {
    std::vector<Record> out;
    for (auto& r : records_)
      if (r.what.starts_with(prefix)) out.push_back(r);
    return out;
  }
  mutable std::mutex records_lock_;  // guards records_
  mutable std::condition_variable added_;
  std::vector<Record> records_;
};

struct Reports : HidReportSink {
  std::shared_ptr<Recorder> recorder;
  std::atomic<bool> explode{false};

  // A write that hangs (a transport that never answers) while stuck, up to 5 s.
  void set_stuck(bool now) {
    std::lock_guard lock(stuck_lock_);
    stuck_ = now;
    stuck_changed_.notify_all();
  }
  // Waits until the engine thread hangs in a write.
  bool wait_until_hanging() {
    std::unique_lock lock(stuck_lock_);
    return stuck_changed_.wait_for(lock, 10s, [&] { return hanging_; });
  }
  bool hanging() {
    std::lock_guard lock(stuck_lock_);
    return hanging_;
  }

  void send_report(std::uint16_t id, std::span<const std::uint8_t> r) override {
    if (explode) throw EngineFatal("sink exploded");
    {
      std::unique_lock lock(stuck_lock_);
      hanging_ = stuck_;
      stuck_changed_.notify_all();
      stuck_changed_.wait_for(lock, 5s, [&] { return !stuck_; });
      hanging_ = false;
    }
    recorder->add(testing::describe_report(id, r));
  }

 private:
  std::mutex stuck_lock_;  // guards stuck_ and hanging_
  std::condition_variable stuck_changed_;
  bool stuck_ = false;
  bool hanging_ = false;
};

struct Events : EventEmitter {
  std::shared_ptr<Recorder> recorder;
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    recorder->add(std::string(label) + " " + std::string(event) + " " + payload);
  }
};

struct Rig {
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<Reports> reports = [&] {
    auto r = std::make_shared<Reports>();
    r->recorder = recorder;
    return r;
  }();
  std::shared_ptr<Events> events = [&] {
    auto e = std::make_shared<Events>();
    e->recorder = recorder;
    return e;
  }();
  std::shared_ptr<std::atomic<int>> engines_built = std::make_shared<std::atomic<int>>(0);
  // The engine's time and its loop's waits: fake time moves only when the test says.
  std::shared_ptr<tovix::FakeClock> fake = std::make_shared<tovix::FakeClock>();
  bool on_fake_time = false;
  EngineBridge bridge;

  // The running engine puts a finger down and hangs in the write of its report.
  bool hang_in_a_write() {
    reports->set_stuck(true);
    return bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}) && reports->wait_until_hanging();
  }

  // On fake time, with trails on, the engine puts a finger down at (x, y) and reports it.
  void trail_a_finger(double x, double y) {
    on_fake_time = true;
    ASSERT_TRUE(bridge.start(io()));
    ASSERT_TRUE(bridge.send_command(command::SetTrails{true}));
    ASSERT_TRUE(bridge.send_command(command::CursorTap{TapPhase::down, x, y}));
    ASSERT_TRUE(recorder->wait_for("touch 1 0", 1));
  }

  // Engine milliseconds of a trails event.
  static double stamp(const Record& trails) {
    return nlohmann::json::parse(trails.what.substr(trails.what.find('{')))["timestampMs"].get<double>();
  }

  IoFactory io() {
    return [this] {
      ++*engines_built;
      std::shared_ptr<const tovix::Clock> clock = on_fake_time ? fake : tovix::shared_system_clock();
      return engine::EngineIo{clock, std::make_unique<rt::EngineRng>(1), reports, events};
    };
  }
};

command::Load aiming_scene() {
  auto v = tovix::json::parse(R"({"config":{"scenes":[{"mappings":[{"mappingType":"Aiming","position":{"x":50,"y":50},
    "sensitivity":{"x":1,"y":1},"shortcuts":[{"keyName":"KEYCODE_GRAVE"}]}]}]}})");
  return command::Load{std::move(*config::read_load_payload(std::move(*v)))};
}

TEST(EngineBridge, CommandsNeedARunningEngine) {
  Rig r;
  EXPECT_EQ(r.bridge.send_command(command::Wheel{1}), tovix::fail("engine_not_running"));
  r.bridge.stop();  // nothing to stop
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.bridge.start(r.io()));  // a second start keeps the one thread
  EXPECT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}));
  EXPECT_TRUE(r.recorder->wait_for("touch 1 0", 1));
  EXPECT_EQ(*r.engines_built, 1);
  r.bridge.stop();  // lifts the finger before the thread ends
  EXPECT_EQ(r.recorder->matching("touch 0 0").size(), 1u);
  EXPECT_EQ(r.bridge.send_command(command::Wheel{1}), tovix::fail("engine_not_running"));
}

TEST(EngineBridge, StopGivesUpWaitingOnAStuckThreadAfterItsLimit) {
  Rig r;
  r.bridge.set_stop_limit(100ms);
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.hang_in_a_write());
  r.bridge.stop();
  // Returned while the thread still hangs, so it gave up rather than waited for the thread to end.
  EXPECT_TRUE(r.reports->hanging());
  EXPECT_FALSE(r.bridge.running());
  EXPECT_EQ(r.bridge.send_command(command::Wheel{1}), tovix::fail("engine_not_running"));
  r.reports->set_stuck(false);  // the thread goes on, sees Stop and lifts its finger
  EXPECT_TRUE(r.recorder->wait_for("touch 0 0", 1));
}

// A stop that gave up leaves the old thread running: a start must not put a second engine beside it, whose
// contacts 0 to 9 would be the old one's and whose lifts the old one's exit would undo.
TEST(EngineBridge, AStartAfterAStopThatGaveUpWaitsForTheOldThreadOrRefuses) {
  Rig r;
  r.bridge.set_stop_limit(100ms);
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.hang_in_a_write());
  r.bridge.stop();  // gives up on the stuck thread

  const auto refused = r.bridge.start(r.io());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "engine_thread_still_running");
  EXPECT_EQ(*r.engines_built, 1);
  EXPECT_FALSE(r.bridge.active());
  EXPECT_EQ(r.bridge.send_command(command::Wheel{1}), tovix::fail("engine_not_running"));

  // The old thread ends while a start waits for it; the new engine comes after the old one's last lift.
  r.bridge.set_stop_limit(10s);
  std::thread unstick([&] { r.reports->set_stuck(false); });
  const auto started = r.bridge.start(r.io());
  unstick.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 10, 10}));
  ASSERT_TRUE(r.recorder->wait_for("touch 1 0", 2));
  EXPECT_EQ(*r.engines_built, 2);
  std::vector<std::string> touches;
  for (const auto& t : r.recorder->matching("touch")) touches.push_back(t.what.substr(0, 9));
  EXPECT_EQ(touches, (std::vector<std::string>{"touch 1 0", "touch 0 0", "touch 1 0"}));
}

// What the release and the motion forward answer is what happened at the engine.
TEST(EngineBridge, ReleaseAndMotionAnswerWhatTheEngineDid) {
  Rig r;
  EXPECT_EQ(r.bridge.release_all_and_wait(1s), tovix::fail("engine_not_running"));
  EXPECT_FALSE(r.bridge.send_motion(1, 1));

  ASSERT_TRUE(r.bridge.start(r.io()));
  EXPECT_TRUE(r.bridge.send_motion(1, 1));
  ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}));
  EXPECT_TRUE(r.bridge.release_all_and_wait(10s));
  EXPECT_EQ(r.recorder->matching("touch 0 0").size(), 1u);  // lifted before the answer
  EXPECT_FALSE(r.bridge.send_motion(1, 1));                 // the release closed the gate

  // An engine stuck in a write does not answer in time.
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.hang_in_a_write());
  EXPECT_EQ(r.bridge.release_all_and_wait(50ms).error().code, "engine_release_timeout");
  r.reports->set_stuck(false);
  ASSERT_TRUE(r.recorder->wait_for("touch 0 0", 2));  // the late release went through

  // A release whose handler fails ends the engine without letting go.
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}));
  ASSERT_TRUE(r.recorder->wait_for("touch 1 0", 3));
  r.reports->explode = true;
  EXPECT_EQ(r.bridge.release_all_and_wait(10s).error().code, "engine_release_dropped");
  ASSERT_TRUE(tovix::eventually([&] { return !r.bridge.running(); }));

  // A thread that died takes nothing, though the gate is open: the capture hands its motion to the page.
  r.reports->explode = false;
  ASSERT_TRUE(r.bridge.start(r.io()));  // replaces the dead thread
  r.reports->explode = true;
  ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}));
  ASSERT_TRUE(tovix::eventually([&] { return !r.bridge.running(); }));
  EXPECT_TRUE(r.bridge.active());
  EXPECT_FALSE(r.bridge.send_motion(1, 1));
  EXPECT_EQ(r.bridge.release_all_and_wait(1s), tovix::fail("engine_thread_gone"));
  EXPECT_EQ(*r.engines_built, 2);
}

TEST(EngineBridge, ReleaseAllClosesTheMotionGateUntilTheNextStart) {
  Rig r;
  r.on_fake_time = true;
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.bridge.send_command(aiming_scene()));
  ASSERT_TRUE(r.bridge.send_command(command::Key{"KEYCODE_GRAVE", InputSource::keyboard, true}));
  ASSERT_TRUE(r.bridge.send_command(command::Key{"KEYCODE_GRAVE", InputSource::keyboard, false}));
  ASSERT_TRUE(r.recorder->wait_for("mapping tovix://engine-aiming true", 1));
  ASSERT_TRUE(r.fake->reached_parked_wait(250ms));
  r.fake->advance(15ms);  // past the 10 ms of quiet after the mode switch

  EXPECT_TRUE(r.bridge.send_motion(5, 0));
  ASSERT_TRUE(r.recorder->wait_for("touch 1 0", 2));  // down at the centre, then moved

  r.bridge.release_all();
  EXPECT_FALSE(r.bridge.active());
  ASSERT_TRUE(r.recorder->wait_for("touch 0 0", 1));
  const auto before = r.recorder->matching("touch").size();
  EXPECT_FALSE(r.bridge.send_motion(5, 0));                      // gate closed: not forwarded
  EXPECT_TRUE(r.bridge.send_command(command::CursorPos{1, 1}));  // page commands still reach the engine

  ASSERT_TRUE(r.bridge.send_command(command::Release{ReleaseScope::keyboard}));
  ASSERT_TRUE(r.bridge.start(r.io()));  // reopens the gate without a new thread
  r.bridge.send_motion(5, 0);
  ASSERT_TRUE(r.recorder->wait_for("touch", before + 2));
  EXPECT_EQ(*r.engines_built, 1);
}

// Stop and start around a held control, on fake time: the stop lifts what the engine held, the new engine starts
// from nothing at its own time 0, and its timers run on the same clock.
TEST(EngineBridge, StopAndStartAroundARepeatingTapOnFakeTime) {
  Rig r;
  r.on_fake_time = true;
  auto tap = tovix::json::parse(R"({"config":{"scenes":[{"mappings":[{"mappingType":"Tap","mode":"Interval",
    "interval":100,"duration":30,"position":{"x":0,"y":0},"shortcuts":[{"keyName":"KEYCODE_T"}]}]}]}})");
  const auto scene = [&] { return command::Load{std::move(*config::read_load_payload(tovix::json::Value(*tap)))}; };
  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.bridge.send_command(scene()));
  ASSERT_TRUE(r.bridge.send_command(command::Key{"KEYCODE_T", InputSource::keyboard, true}));
  ASSERT_TRUE(r.recorder->wait_for("touch 1 0", 1));  // the first tap, at 0
  for (int pass = 1; pass <= 3; ++pass) {             // its lift at 30, then the next tap at 100
    ASSERT_TRUE(r.fake->reached_parked_wait(30ms));
    r.fake->advance(30ms);
    ASSERT_TRUE(r.recorder->wait_for("touch 0 0", pass));
    ASSERT_TRUE(r.fake->reached_parked_wait(70ms));
    r.fake->advance(70ms);
    ASSERT_TRUE(r.recorder->wait_for("touch 1 0", pass + 1));
  }
  r.bridge.stop();  // the tap down since 300 comes up with the stop, not after its 30 ms
  EXPECT_EQ(r.recorder->matching("touch 0 0").size(), 4u);
  EXPECT_EQ(r.recorder->matching("touch 1 0").size(), 4u);

  ASSERT_TRUE(r.bridge.start(r.io()));
  ASSERT_TRUE(r.bridge.send_command(scene()));
  ASSERT_TRUE(r.bridge.send_command(command::Key{"KEYCODE_T", InputSource::keyboard, true}));
  ASSERT_TRUE(r.recorder->wait_for("touch 1 0", 5));
  ASSERT_TRUE(r.fake->reached_parked_wait(30ms));
  r.fake->advance(30ms);
  ASSERT_TRUE(r.recorder->wait_for("touch 0 0", 5));
  r.bridge.stop();
  EXPECT_EQ(*r.engines_built, 2);
  EXPECT_EQ(r.recorder->matching("touch").size(), 10u);
}

TEST(EngineBridge, AFatalErrorEndsOnlyTheEngineThreadAndStartReplacesIt) {
  Rig r;
  ASSERT_TRUE(r.bridge.start(r.io()));
  r.reports->explode = true;
  ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}));
  ASSERT_TRUE(tovix::eventually([&] { return !r.bridge.running(); }));
  EXPECT_EQ(r.bridge.send_command(command::Wheel{1}), tovix::fail("engine_thread_gone"));

  r.reports->explode = false;
  ASSERT_TRUE(r.bridge.start(r.io()));  // a dead thread is not reported as running
  EXPECT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::down, 0, 0}));
  EXPECT_TRUE(r.recorder->wait_for("touch 1 0", 1));
  EXPECT_EQ(*r.engines_built, 2);
}

// No command and no timer wakes the loop: a change made inside the 33 ms of the last trails is published by the
// pass at the end of the 250 ms wait.
TEST(EngineThread, AChangeInsideTheTrailWindowIsPublishedAtTheEndOfTheWait) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.trail_a_finger(10, 10));
  ASSERT_TRUE(r.fake->reached_parked_wait(250ms));
  r.fake->advance(250ms);
  ASSERT_TRUE(r.recorder->wait_for("mapping tovix://engine-trails", 1));
  ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::move, 20, 20}));  // inside the 33 ms
  ASSERT_TRUE(r.recorder->wait_for("touch 1 0", 2));
  // The loop waits on the engine's clock: 250 ms from 0, then 250 ms from the pass at 250.
  ASSERT_TRUE(r.fake->reached_parked_wait(250ms, 2s));
  EXPECT_EQ(r.fake->waits(), (std::vector<std::chrono::nanoseconds>{250ms, 250ms}));
  r.fake->advance(250ms);
  ASSERT_TRUE(r.recorder->wait_for("mapping tovix://engine-trails", 2));
  const auto trails = r.recorder->matching("mapping tovix://engine-trails");
  EXPECT_EQ(Rig::stamp(trails[0]), 250);
  EXPECT_EQ(Rig::stamp(trails[1]), 500);
  EXPECT_NE(trails[1].what.find("[0.0,1.0,20.0,20.0]"), std::string::npos);
}

TEST(EngineThread, TrailsFollowAFastFingerAtMostEvery33Ms) {
  Rig r;
  ASSERT_NO_FATAL_FAILURE(r.trail_a_finger(0, 50));
  for (int i = 1; i <= 60; ++i) {  // a move every 5 ms, far more often than every 33 ms
    ASSERT_TRUE(r.fake->reached_parked_wait(250ms));
    r.fake->advance(5ms);
    ASSERT_TRUE(r.bridge.send_command(command::CursorTap{TapPhase::move, i * 1.0, 50}));
    ASSERT_TRUE(r.recorder->wait_for("touch 1 0", static_cast<std::size_t>(i) + 1));
  }
  r.bridge.stop();
  std::vector<double> stamps;
  for (const auto& t : r.recorder->matching("mapping tovix://engine-trails")) stamps.push_back(Rig::stamp(t));
  // the first pass 33 ms or more after the last trails publishes the next
  std::vector<double> expected;
  for (double t = 35; t <= 300; t += 35) expected.push_back(t);
  EXPECT_EQ(stamps, expected);
}

TEST(BridgeArguments, TextsAreReadExactly) {
  EXPECT_EQ(parse_source("mouse"), InputSource::mouse);
  EXPECT_EQ(parse_source("Keyboard"), tovix::fail("engine_bad_source", "Keyboard"));
  EXPECT_EQ(parse_tap_kind("move"), TapPhase::move);
  EXPECT_EQ(parse_tap_kind("tap"), tovix::fail("engine_bad_tap_kind", "tap"));
  EXPECT_TRUE(std::holds_alternative<command::ReleaseAll>(*parse_release_scope("all")));
  EXPECT_EQ(std::get<command::Release>(*parse_release_scope("mouse")).scope, ReleaseScope::mouse);
  EXPECT_EQ(parse_release_scope("All").error(), (tovix::Error{"engine_bad_release_scope", "All"}));
  EXPECT_EQ(parse_orientation("landscapeLeft"), ScreenOrientation::landscape_left);
  EXPECT_EQ(parse_orientation("Portrait"), tovix::fail("engine_bad_orientation", "Portrait"));
  EXPECT_EQ(set_orientation("Portrait"), tovix::fail("engine_bad_orientation", "Portrait"));
  EXPECT_EQ(set_orientation("portrait"), tovix::fail("engine_not_running"));

  EXPECT_TRUE(load_command(*tovix::json::parse("{}")));
  EXPECT_EQ(load_command(*tovix::json::parse(R"({"config":null})")).error(),
            (tovix::Error{"engine_bad_payload", "invalid type: null, expected struct EngineConfig"}));
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::bridge
