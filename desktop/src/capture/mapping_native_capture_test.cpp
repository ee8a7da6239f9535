// The capture control over the scripted backend, with its real threads: starts, switches, stops, force releases,
// the workers' generations and the status record.

// Thread suites (the tsan preset runs them): CaptureControl CaptureControlFailures

#include "capture/mapping_native_capture.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "testing/capture_fakes.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/fake/fake_mouse_capture.hpp"

namespace tovix_lib::mapping_native_capture {
namespace {

using capture::ScreenRect;
using tovix::eventually;

constexpr NativeWindow kMapping = 0x101;
constexpr ScreenRect kClient{1000, 500, 1504, 1364};

class CaptureControl : public ::testing::Test {
 protected:
  CaptureControl() {
    backend.set_client_rect(kMapping, kClient);
    backend.set_foreground(kMapping);
  }

  StartRequest request(std::uint8_t mode, std::uint32_t hz = 500, std::optional<capture::ClientRect> clip = {}) {
    return StartRequest{.mode = mode, .clip = clip, .flush_hz = hz, .window = kMapping};
  }
  nlohmann::json status() { return nlohmann::json::parse(capture.status().dump()); }
  // Waits until the newest worker holds the registration.
  bool registered_gen(std::uint64_t gen) {
    return eventually(
        [&] { return capture.state().raw_reg_owner_gen.load() == gen && backend.registered_window() != 0; });
  }

  tovix::platform::FakeCaptureBackend backend;
  testing::FakeCaptureOutputs outputs;
  capture::PreciseWaiter waiter;
  NativeCapture capture{backend, outputs, waiter};
};

TEST_F(CaptureControl, StatusBeforeAnyStartHasEveryKeyInOrder) {
  EXPECT_EQ(
      capture.status().dump(),
      R"({"active":false,"mode":"off","wmInputTotal":0,"relSamples":0,"absSamplesDropped":0,"flushEmits":0,)"
      R"("emitErrors":0,"warps":0,"reclips":0,"clipExpected":null,"clipActual":[0,0,1920,1080],"clipHold":"none",)"
      R"("rawGen":0,)"
      R"("rawRegOwnerGen":0,"detachedRawWorkers":0,"lastUnregister":"","lastForceRelease":""})");
}

TEST_F(CaptureControl, State1ConfinesTheCursorToTheRequestedClipAtTheWindowsDpi) {
  backend.set_dpi(kMapping, 144);
  ASSERT_TRUE(capture.start(request(kConfined, 0, capture::ClientRect{150, 75, 300, 600})));
  {
    std::lock_guard lock(capture.state().spec_lock);
    EXPECT_DOUBLE_EQ(capture.state().spec.rect.x, 100);
    EXPECT_DOUBLE_EQ(capture.state().spec.rect.height, 400);
  }
  const ScreenRect expected{1150, 575, 1450, 1175};
  EXPECT_EQ(backend.clip(), expected);
  auto s = status();
  EXPECT_EQ(s["mode"], "state1");
  EXPECT_EQ(s["clipExpected"], nlohmann::json::array({1150, 575, 1450, 1175}));
  EXPECT_EQ(s["clipActual"], s["clipExpected"]);
  EXPECT_EQ(s["rawGen"], 0) << "state1 has no raw-input worker";
  EXPECT_EQ(capture.state().flush_hz, 30u);
  EXPECT_EQ(backend.live_raw_windows(), 0u);

  // "state2" keeps the clip it was given but confines the cursor to the whole client area.
  ASSERT_TRUE(capture.start(request(kRawMotion, 500, capture::ClientRect{150, 75, 300, 600})));
  EXPECT_EQ(backend.clip(), kClient);
}

TEST_F(CaptureControl, ModeSwitchesStartAndEndWorkersWithRisingGenerations) {
  struct Step {
    std::uint8_t mode;
    std::uint64_t raw_gen, owner;
    const char* last_unregister;
  } steps[] = {
      {kRawMotion, 1, 1, ""},
      {kConfined, 0, 0, "worker-exit gen=1"},  // the worker removed its own registration; the sweep found nothing
      {kRawMotion, 2, 2, "worker-exit gen=1"},
      {kRawMotion, 2, 2, "worker-exit gen=1"},  // the same mode only refreshes
      {kConfined, 0, 0, "worker-exit gen=2"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(capture.start(request(step.mode)));
    if (step.owner != 0) {
      ASSERT_TRUE(registered_gen(step.owner));
    }
    auto s = status();
    EXPECT_EQ(s["rawGen"], step.raw_gen);
    EXPECT_EQ(s["rawRegOwnerGen"], step.owner);
    EXPECT_EQ(s["lastUnregister"], step.last_unregister);
    EXPECT_EQ(s["active"], true);
  }
  EXPECT_EQ(backend.live_raw_windows(), 0u);
}

TEST_F(CaptureControl, ASecondStartWithTheSameModeKeepsTheCountersAndTheWorker) {
  ASSERT_TRUE(capture.start(request(kRawMotion, 500)));
  ASSERT_TRUE(registered_gen(1));
  ASSERT_TRUE(backend.inject({0, 0, 0, 3, 4}));
  ASSERT_TRUE(eventually([&] { return capture.state().rel_samples.load() == 1; }));
  ASSERT_TRUE(capture.start(request(kRawMotion, 1000)));
  EXPECT_EQ(capture.state().flush_hz, 1000u);
  EXPECT_EQ(status()["relSamples"], 1);
  EXPECT_EQ(status()["rawGen"], 1);
}

TEST_F(CaptureControl, RawMotionReachesThePageThroughTheFlushAndButtonsGoStraightToIt) {
  ASSERT_TRUE(capture.start(request(kRawMotion, 1000)));
  ASSERT_TRUE(registered_gen(1));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(backend.inject({0, 0, 0, 2, -1}));
  ASSERT_TRUE(backend.inject({0, tovix::platform::raw_button::kLeftDown, 0, 0, 0}));
  std::int64_t dx = 0, dy = 0, samples = 0;
  ASSERT_TRUE(eventually([&] {
    dx = dy = samples = 0;
    bool button = false;
    for (const auto& e : outputs.events()) {
      if (e.event == "tovix://mapping-native-motion") {
        dx += e.payload["dx"].get<std::int64_t>();
        dy += e.payload["dy"].get<std::int64_t>();
        samples += e.payload["samples"].get<std::int64_t>();
      }
      button |= e.event == "tovix://mapping-native-button";
    }
    return samples == 5 && button;
  }));
  EXPECT_EQ(dx, 10);
  EXPECT_EQ(dy, -5);
  auto s = status();
  EXPECT_EQ(s["wmInputTotal"], 6);
  EXPECT_EQ(s["relSamples"], 5);
}

TEST_F(CaptureControl, AForceReleaseParksTheWorkerUntilTheNextStartWhichReapsIt) {
  ASSERT_TRUE(capture.start(request(kRawMotion)));
  ASSERT_TRUE(registered_gen(1));
  capture.force_release("window-destroyed");
  auto s = status();
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["mode"], "off");
  EXPECT_EQ(s["detachedRawWorkers"], 1);
  EXPECT_EQ(s["rawGen"], 0);
  EXPECT_EQ(s["rawRegOwnerGen"], 0);
  // The told worker may end before the release sweeps: then it removed its own registration.
  const auto removed_by = s["lastUnregister"].get<std::string>();
  EXPECT_TRUE(removed_by == "force-release gen=1" || removed_by == "worker-exit gen=1") << removed_by;
  EXPECT_EQ(s["lastForceRelease"], "window-destroyed");
  EXPECT_EQ(s["clipExpected"], nullptr);
  EXPECT_FALSE(backend.clip()) << "the clip is lifted at once";
  EXPECT_EQ(capture.state().mapping_hwnd, 0u);

  // The next start reaps the parked worker, whose end finds it no longer owns the registration; the new worker's
  // registration stays in force and receives the input.
  ASSERT_TRUE(capture.start(request(kRawMotion)));
  ASSERT_TRUE(registered_gen(2));
  s = status();
  EXPECT_EQ(s["detachedRawWorkers"], 0);
  EXPECT_EQ(s["rawGen"], 2);
  EXPECT_EQ(s["lastUnregister"], removed_by) << "the reaped worker removed nothing";
  ASSERT_TRUE(backend.inject({0, 0, 0, 1, 1}));
  EXPECT_TRUE(eventually([&] { return capture.state().rel_samples.load() == 1; }));
  EXPECT_EQ(backend.live_raw_windows(), 1u);
}

TEST_F(CaptureControl, AStopWaitsForTheThreadsLiftsTheClipAndIsFineWithNothingRunning) {
  capture.stop();
  EXPECT_FALSE(backend.clip());
  EXPECT_EQ(status()["clipExpected"], nullptr);
  ASSERT_TRUE(capture.start(request(kRawMotion)));
  ASSERT_TRUE(registered_gen(1));
  capture.stop();
  EXPECT_EQ(backend.live_raw_windows(), 0u);
  EXPECT_FALSE(backend.clip());
  auto s = status();
  EXPECT_EQ(s["mode"], "off");
  EXPECT_EQ(s["lastUnregister"], "worker-exit gen=1");
}

// The window goes while the flush thread is inside its clip check, after its look at the focus (no window has it
// any more) and before it keeps the clip: a release then returns, and the flush must not put the clip back.
TEST_F(CaptureControl, AReleaseDuringTheFlushThreadsClipCheckLeavesNoClipBehind) {
  const auto test_thread = std::this_thread::get_id();
  std::atomic<bool> claimed{false}, released{false};
  backend.on_call([&](std::string_view call) {
    if (call != "foreground_window" || std::this_thread::get_id() == test_thread || claimed.exchange(true)) return;
    backend.set_foreground(0);
    std::thread([&] { capture.force_release("window-destroyed"); }).join();
    released = true;  // only now has the release returned and parked the flush thread
  });
  ASSERT_TRUE(capture.start(request(kConfined, 1000)));
  ASSERT_TRUE(eventually([&] { return released.load(); }));
  capture.reap_detached_workers();  // waits for the released flush thread's end
  EXPECT_FALSE(backend.clip()) << "the mouse is confined where no window is";
  EXPECT_EQ(status()["clipExpected"], nullptr);
}

// The release comes while the worker registers: after the release returns, no registration of that capture may
// be in force, whatever the worker goes on to do.
TEST_F(CaptureControl, AReleaseWhileTheWorkerRegistersLeavesNoRegistrationBehind) {
  std::atomic<bool> released{false}, in_force_after_release{false};
  backend.on_call([&](std::string_view call) {
    if (call == "register_mouse" && !released.load()) {
      std::thread([&] { capture.force_release("window-destroyed"); }).join();
      released = true;
    } else if (call == "run" && released.load() && backend.registered_window() != 0) {
      in_force_after_release = true;
    }
  });
  ASSERT_TRUE(capture.start(request(kRawMotion)));
  ASSERT_TRUE(eventually([&] { return released.load(); }));
  EXPECT_EQ(backend.registered_window(), 0u);
  EXPECT_FALSE(backend.inject({0, 0, 0, 5, 5})) << "raw input still reaches the released capture's window";
  capture.reap_detached_workers();
  EXPECT_FALSE(in_force_after_release.load()) << "the worker registered after the release had returned";
  EXPECT_EQ(backend.live_raw_windows(), 0u);
  EXPECT_EQ(status()["rawRegOwnerGen"], 0);
}

// A clip the system refuses is no capture: the start is refused with a code the page tells the user by, and
// nothing is left holding the mouse. State2 holds the pointer grabbed, so another program's grab refuses it.
TEST_F(CaptureControl, AClipTheSystemRefusesRefusesTheStart) {
  backend.fail_clip(true);
  auto refused = capture.start(request(kConfined));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "native_capture_clip_failed");
  EXPECT_EQ(status()["active"], false);
  EXPECT_EQ(status()["mode"], "off");
  backend.fail_clip(false);

  backend.set_grabbed_elsewhere(true);
  ASSERT_TRUE(capture.start(request(kConfined))) << "a visible clip needs no grab";
  EXPECT_EQ(backend.clip_hold(), tovix::platform::ClipHold::visible);
  capture.stop();
  refused = capture.start(request(kRawMotion));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "native_capture_grab_refused");
  EXPECT_EQ(status()["active"], false);
  EXPECT_FALSE(backend.clip()) << "nothing holds the mouse";
  backend.set_grabbed_elsewhere(false);
  ASSERT_TRUE(capture.start(request(kRawMotion)));
  EXPECT_EQ(backend.clip_hold(), tovix::platform::ClipHold::held);
  EXPECT_EQ(backend.clip(), kClient);
}

// A raw-input worker that cannot register leaves "state2" blind: the start that brought it up is refused with the
// code the page tells the user by, whether it was a fresh start or a switch, and nothing holds the mouse.
TEST_F(CaptureControl, ARawInputRegistrationTheSystemRefusesRefusesTheStart) {
  struct Case {
    bool fail_register;
    bool switching;
    const char* code;
    const char* message_start;
  } cases[] = {{true, false, "native_capture_unavailable", "xinput2_missing: "},
               {true, true, "native_capture_unavailable", "xinput2_missing: "},
               {false, false, "native_capture_rawinput_thread_failed", "Not enough memory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.switching ? " after state1" : " fresh"));
    backend.fail_register(c.fail_register);
    backend.fail_create_window(!c.fail_register);
    if (c.switching) {
      ASSERT_TRUE(capture.start(request(kConfined)));
    }
    auto refused = capture.start(request(kRawMotion));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_TRUE(refused.error().message.starts_with(c.message_start)) << refused.error().message;
    EXPECT_EQ(status()["active"], false);
    EXPECT_EQ(status()["mode"], "off");
    EXPECT_FALSE(backend.clip()) << "the mouse is held for a capture that reads nothing";
    EXPECT_EQ(backend.live_raw_windows(), 0u);
    EXPECT_EQ(status()["rawRegOwnerGen"], 0);
  }
  backend.fail_register(false);
  backend.fail_create_window(false);
  ASSERT_TRUE(capture.start(request(kRawMotion)));
  EXPECT_EQ(backend.clip_hold(), tovix::platform::ClipHold::held);
}

TEST(CaptureControlFailures, AFailedStartLeavesNoThreadRunning) {
  struct Case {
    const char* failing;
    const char* code;
  } cases[] = {{"mapping-native-flush", "native_capture_thread_spawn_failed"},
               {"mapping-native-rawinput-1", "native_capture_rawinput_thread_failed"}};
  for (const auto& c : cases) {
    tovix::platform::FakeCaptureBackend backend;
    backend.set_client_rect(kMapping, kClient);
    testing::FakeCaptureOutputs outputs;
    capture::PreciseWaiter waiter;
    // Counted when made and when ended, so a thread of the failed start still running shows at once.
    std::atomic<int> spawned{0}, ended{0};
    tovix::ThreadStarter spawn = [&](const std::string& name, std::function<void()> body) -> std::thread {
      if (name == c.failing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++spawned;
      return tovix::spawn_named(name, [&ended, body = std::move(body)] {
        body();
        ++ended;
      });
    };
    NativeCapture capture(backend, outputs, waiter, spawn);
    auto started = capture.start(StartRequest{.mode = kRawMotion, .clip = std::nullopt, .window = kMapping});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, c.code);
    EXPECT_EQ(started.error().message, "Resource temporarily unavailable");
    EXPECT_EQ(ended.load(), spawned.load()) << c.failing << ": a thread of the failed start is still running";
    EXPECT_EQ(backend.live_raw_windows(), 0u);
    EXPECT_EQ(capture.state().raw_reg_owner_gen, 0u);
  }
}

}  // namespace
}  // namespace tovix_lib::mapping_native_capture
