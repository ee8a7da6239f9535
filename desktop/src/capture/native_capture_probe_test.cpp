// The probe's runs over the scripted backend with their real threads, beside a mapping capture that shares the
// process's one mouse registration.

// Thread suites (the tsan preset runs them): ProbeRuns

#include "capture/native_capture_probe.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "capture/mapping_native_capture.hpp"
#include "testing/capture_fakes.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/fake/fake_mouse_capture.hpp"

namespace tovix_lib::native_capture_probe {
namespace {

using capture::ScreenRect;
using tovix::eventually;

// Non-zero on purpose: a zero handle stands for no window throughout the capture code.
constexpr NativeWindow kProbe = 0x301;
constexpr NativeWindow kMapping = 0x101;

// One backend serves both the probe and a mapping capture, so the two compete for a single mouse
// registration, as they do in the process.
class ProbeRuns : public ::testing::Test {
 protected:
  ProbeRuns() {
    backend.set_client_rect(kProbe, {0, 0, 1000, 760});
    backend.set_client_rect(kMapping, {1100, 0, 1600, 900});
    backend.set_foreground(kProbe);
  }
  // Reads the state through its JSON text into a sorted json, which suits lookups by key but loses
  // the order of the fields; the test of that order parses into ordered_json itself.
  nlohmann::json stats() { return nlohmann::json::parse(probe.read_state().dump()); }

  // Declared before the captures: ProbeCapture keeps references to the backend, outputs and
  // waiter, so they must be built first and destroyed last.
  tovix::platform::FakeCaptureBackend backend;
  testing::FakeCaptureOutputs outputs;
  capture::PreciseWaiter waiter;
  mapping_native_capture::NativeCapture mapping{backend, outputs, waiter};
  ProbeCapture probe{backend, outputs, waiter};
};

// The process's one mouse registration, shared: whichever of the two was taken over reads again once the other
// ends, and neither's end removes the other's registration, in either order.
TEST_F(ProbeRuns, WhicheverRegistrationWasTakenOverReadsAgainWhenTheOtherEnds) {
  using mapping_native_capture::kRawMotion;
  struct Case {
    const char* what;
    bool probe_first;
  } cases[] = {{"a mapping capture started over a probe run", true},
               {"a probe run started over a mapping capture", false}};
  // Both rounds use the same two captures, so the first must end with nothing registered for the
  // second to mean anything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start_probe = [&] {
      ASSERT_TRUE(probe.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe}));
      // Without this wait the other capture could register first, and it would be open which of
      // the two was taken over.
      ASSERT_TRUE(eventually([&] { return probe.state().raw_registered.load(); }));
    };
    const auto start_mapping = [&] {
      // Read before the start, because this is the generation the new worker is expected to get;
      // the worker writes it to raw_reg_owner_gen once it has registered.
      const auto owner = mapping.state().raw_gen_next.load();
      ASSERT_TRUE(mapping.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 500, .window = kMapping}));
      ASSERT_TRUE(eventually([&] { return mapping.state().raw_reg_owner_gen.load() == owner; }));
    };
    if (c.probe_first) {
      start_probe();
      start_mapping();
    } else {
      start_mapping();
      start_probe();
    }
    // Baselines taken after both starts, so the checks below do not depend on what an earlier
    // round left in the counters.
    const auto probe_samples = probe.state().rel_samples.load();
    const auto mapping_samples = mapping.state().rel_samples.load();
    // The newer one has the input now; when it ends, the older one has it again.
    if (c.probe_first) {
      mapping.stop();
      ASSERT_TRUE(backend.inject({0, 0, 0, 4, 0})) << "the probe does not read any more";
      EXPECT_TRUE(eventually([&] { return probe.state().rel_samples.load() == probe_samples + 1; }));
      probe.stop();
    } else {
      probe.stop();
      ASSERT_TRUE(backend.inject({0, 0, 0, 4, 0})) << "the mapping capture does not read any more";
      EXPECT_TRUE(eventually([&] { return mapping.state().rel_samples.load() == mapping_samples + 1; }));
      // The probe's end must leave the mapping capture's ownership record alone: the owner is
      // still its current generation.
      EXPECT_EQ(mapping.status()["rawRegOwnerGen"], mapping.status()["rawGen"]);
      mapping.stop();
    }
    EXPECT_EQ(backend.registered_window(), 0u);
    EXPECT_EQ(backend.live_raw_windows(), 0u);
  }
}

// The probe's release, like the mapping capture's, while its flush thread is inside its clip check (after its look
// at the focus) or its raw-input thread registers: once the release returns, neither may come back.
TEST_F(ProbeRuns, AReleaseAtTheNarrowMomentsLeavesNeitherClipNorRegistration) {
  // The hook below runs on whichever thread calls the backend; calls made by the test's own thread
  // are passed over, so that only the run's threads trigger the release.
  const auto test_thread = std::this_thread::get_id();
  for (const std::string moment : {"foreground_window", "register_mouse"}) {
    SCOPED_TRACE(moment);
    std::atomic<bool> released{false}, registered_after_release{false};
    std::atomic<std::size_t> clip_calls_after_release{0};
    backend.set_foreground(kProbe);
    // The hook first watches for a registration that is there when the raw-input thread enters its
    // loop after the release. Then, at the first matching call from a thread of the run, it
    // performs the release; the released flag keeps it from doing so twice.
    backend.on_call([&](std::string_view call) {
      if (call == "run" && released.load() && backend.registered_window() != 0) registered_after_release = true;
      if (call != moment || std::this_thread::get_id() == test_thread || released.load()) return;
      backend.set_foreground(0);
      // Joined inside the hook, so the run's thread stands still in its backend call until the
      // release has returned. A release that waited for the run's threads would hang here.
      std::thread([&] { probe.release_if_probe_window("native-probe"); }).join();
      // Stored before released is set, so the test thread finds the count ready once it sees the
      // flag.
      clip_calls_after_release = backend.clip_calls();
      released = true;
    });
    ASSERT_TRUE(probe.start(
        {.mode = mapping_native_capture::kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe}));
    // The stop must not come before the hook has fired, or the narrow moment would never be tried.
    ASSERT_TRUE(eventually([&] { return released.load(); }));
    probe.stop();  // waits for the released run's threads, then lifts the clip once more itself
    // The hook refers to locals of this round, so it is taken out before they go.
    backend.on_call({});
    // If the count was 3 when the release returned, it must be 4 now: the one extra call is the
    // stop's own lift.
    EXPECT_EQ(backend.clip_calls(), clip_calls_after_release.load() + 1) << "the released flush thread put a clip back";
    EXPECT_FALSE(registered_after_release.load());
    EXPECT_EQ(backend.registered_window(), 0u);
  }
}

TEST_F(ProbeRuns, AProbeRemovesItsOwnRegistrationWhenItStops) {
  ASSERT_TRUE(probe.start(
      {.mode = mapping_native_capture::kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe}));
  ASSERT_TRUE(eventually([&] { return backend.registered_window() != 0; }));
  // The stop joins the run's threads, so the checks after it need no waiting.
  probe.stop();
  EXPECT_EQ(backend.registered_window(), 0u);
  EXPECT_EQ(backend.live_raw_windows(), 0u);
}

TEST_F(ProbeRuns, CountOnlyTicksAndSumsButEmitsNothing) {
  ASSERT_TRUE(probe.start({.mode = mapping_native_capture::kRawMotion,
                           .clip = std::nullopt,
                           .flush_hz = 1000,
                           .count_only = true,
                           .window = kProbe}));
  // Motion can only be injected once the raw-input thread has registered; before that nobody reads
  // it.
  ASSERT_TRUE(eventually([&] { return backend.registered_window() != 0; }));
  ASSERT_TRUE(backend.inject({0, 0, 0, 1, 1}));
  ASSERT_TRUE(backend.inject({0, 0, 0, 0, 0}));  // counted too: the probe sums every relative record
  // Two samples include the record without motion, which the mapping capture's handle_raw_record
  // would not count. More than 20 ticks give a wrongly made emission time to show.
  ASSERT_TRUE(
      eventually([&] { return probe.state().flush_ticks.load() > 20 && probe.state().rel_samples.load() == 2; }));
  auto s = stats();
  EXPECT_EQ(s["flushEmits"], 0);
  // The flush loop skips the whole timed block when emitting is off, so maximum and average stay 0
  // even though motion was summed.
  EXPECT_EQ(s["emitUsMax"], 0);
  EXPECT_EQ(s["emitUsAvg"], 0);
  EXPECT_GT(s["achievedHz"].get<double>(), 0);
  EXPECT_TRUE(outputs.events().empty());
  auto stopped = nlohmann::json::parse(probe.stop().dump());
  EXPECT_EQ(stopped["achievedHz"], 0) << "no run recorded after a stop";
  EXPECT_GT(stopped["flushTicks"].get<int>(), 20) << "the counters survive the stop";
}

TEST_F(ProbeRuns, MotionReachesTheProbePageWithItsCounters) {
  ASSERT_TRUE(probe.start(
      {.mode = mapping_native_capture::kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe}));
  ASSERT_TRUE(eventually([&] { return backend.registered_window() != 0; }));
  ASSERT_TRUE(backend.inject({0, 0, 0, 6, -2}));
  ASSERT_TRUE(eventually([&] { return !outputs.events().empty(); }));
  const auto event = outputs.events().front();
  EXPECT_EQ(event.label, "native-probe");
  EXPECT_EQ(event.event, "tovix://native-probe-motion");
  // The sequence number is raised before the sending, so a run's first motion carries 1, not 0.
  EXPECT_EQ(event.payload["seq"], 1);
  EXPECT_EQ(event.payload["dx"], 6);
  EXPECT_EQ(event.payload["dy"], -2);
  EXPECT_EQ(event.payload["wmInputTotal"], 1);
  // The loop raises flush_emits only after emit_to has returned, so the event can be seen here a
  // moment before its count.
  EXPECT_TRUE(eventually([&] { return stats()["flushEmits"] == 1; }));
}

TEST_F(ProbeRuns, State1ConfinesToTheClipWithoutRawInputAndTheStatsKeepTheirOrder) {
  backend.set_dpi(kProbe, 144);
  ASSERT_TRUE(probe.start({.mode = mapping_native_capture::kConfined,
                           .clip = capture::ClientRect{150, 75, 300, 600},
                           .flush_hz = 30,
                           .window = kProbe}));
  // Position and size become edges: left 150, top 75, right 150 + 300 = 450, bottom 75 + 600 =
  // 675. The window starts at the screen's origin, and its DPI of 144 does not scale the clip.
  // There is no wait, so the clip must be in place when start returns.
  EXPECT_EQ(backend.clip(), (ScreenRect{150, 75, 450, 675}));
  EXPECT_EQ(backend.live_raw_windows(), 0u);
  // Parsed into ordered_json, since the sorted kind used by stats() would hide a change of order.
  const auto read = nlohmann::ordered_json::parse(probe.read_state().dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : read.items()) keys.push_back(key);
  // A field added to the state must be added here too, in its place.
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "mode", "wmInputTotal", "relSamples", "absSamplesDropped",
                                            "flushTicks", "flushEmits", "emitErrors", "achievedHz", "emitUsMax",
                                            "emitUsAvg", "warps", "reclips", "clipExpected", "clipActual", "foreground",
                                            "hwnd", "foregroundHwnd"}));
  EXPECT_EQ(stats()["foreground"], true);
  EXPECT_EQ(stats()["hwnd"], kProbe);
}

TEST_F(ProbeRuns, ClosingTheProbeWindowReleasesTheRunAndAnyOtherLabelDoesNothing) {
  ASSERT_TRUE(probe.start(
      {.mode = mapping_native_capture::kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe}));
  ASSERT_TRUE(eventually([&] { return backend.registered_window() != 0; }));
  probe.release_if_probe_window("mapping");
  EXPECT_EQ(stats()["active"], true);
  probe.release_if_probe_window("native-probe");
  // Read without waiting: the release itself must have cleared the state and lifted the clip by
  // the time it returns. Only the closing of the raw-input window may come later, on its own
  // thread.
  auto s = stats();
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["mode"], "off");
  EXPECT_EQ(s["hwnd"], 0);
  EXPECT_EQ(s["clipExpected"], nullptr);
  EXPECT_FALSE(backend.clip());
  EXPECT_TRUE(eventually([&] { return backend.live_raw_windows() == 0; })) << "the raw-input window was told to close";
  probe.stop();  // waits for what the release left
}

}  // namespace
}  // namespace tovix_lib::native_capture_probe
