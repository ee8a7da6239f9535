// Starts, switches, stops and releases of the probe and of the mapping capture from several threads at once, over
// the scripted backend with the real threads: whatever the interleaving, at most one run exists, every thread of a
// replaced run is joined (a destroyed joinable thread would end the process), and the last operation decides the
// state. Meant for the sanitizer builds as much as for the ordinary one.

// Thread suites (the tsan preset runs them): CaptureStress

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "capture/mapping_native_capture.hpp"
#include "capture/native_capture_probe.hpp"
#include "testing/capture_fakes.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/fake/fake_mouse_capture.hpp"

namespace tovix_lib::capture {
namespace {

using mapping_native_capture::kConfined;
using mapping_native_capture::kRawMotion;
using tovix::eventually;
using tovix::platform::NativeWindow;

constexpr NativeWindow kProbe = 0x301;
constexpr NativeWindow kMapping = 0x101;
constexpr ScreenRect kProbeClient{0, 0, 1000, 760};
constexpr ScreenRect kMappingClient{1100, 0, 1600, 900};
constexpr int kThreads = 4;
constexpr int kRounds = 20;

class CaptureStress : public ::testing::Test {
 protected:
  CaptureStress() {
    backend.set_client_rect(kProbe, kProbeClient);
    backend.set_client_rect(kMapping, kMappingClient);
  }
  // Runs `round` (thread index, round index) on kThreads threads at once.
  template <class Round>
  static void on_threads(Round round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t, &round] {
        for (int r = 0; r < kRounds; ++r) round(t, r);
      });
    for (auto& thread : threads) thread.join();
  }

  tovix::platform::FakeCaptureBackend backend;
  testing::FakeCaptureOutputs outputs;
  PreciseWaiter waiter;
  mapping_native_capture::NativeCapture mapping{backend, outputs, waiter};
  native_capture_probe::ProbeCapture probe{backend, outputs, waiter};
};

TEST_F(CaptureStress, ProbeStartsStopsAndReleasesFromManyThreadsLeaveOneRunAtMost) {
  backend.set_foreground(kProbe);
  on_threads([&](int t, int r) {
    const std::uint8_t mode = (t + r) % 2 == 0 ? kRawMotion : kConfined;
    (void)probe.start({.mode = mode, .clip = ClientRect{10, 10, 200, 100}, .flush_hz = 2000, .window = kProbe});
    if (r % 3 == 0) (void)probe.stop();
    if (r % 7 == t) probe.release_if_probe_window("native-probe");
    (void)probe.read_state();
  });
  // The last start holds: its threads run and its clip is in force.
  ASSERT_TRUE(probe.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe}));
  EXPECT_TRUE(eventually([&] { return backend.registered_window() != 0; }));
  EXPECT_EQ(backend.clip(), kProbeClient);
  EXPECT_TRUE(eventually([&] { return probe.state().flush_ticks.load() > 3; }));
  probe.stop();
  EXPECT_FALSE(backend.clip());
  EXPECT_EQ(backend.registered_window(), 0u);
  EXPECT_FALSE(probe.state().active.load());
}

TEST_F(CaptureStress, MappingStartsSwitchesStopsAndReleasesFromManyThreadsLeaveOneRunAtMost) {
  backend.set_foreground(kMapping);
  on_threads([&](int t, int r) {
    const std::uint8_t mode = (t + r) % 2 == 0 ? kRawMotion : kConfined;
    (void)mapping.start({.mode = mode, .clip = std::nullopt, .flush_hz = 1000, .window = kMapping});
    if (r % 2 == 1)
      (void)mapping.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 500, .window = kMapping});
    if (r % 3 == 0) mapping.stop();
    if (r % 5 == t) mapping.force_release("window-destroyed");
    (void)mapping.status();
  });
  mapping.stop();
  EXPECT_FALSE(backend.clip());
  EXPECT_EQ(backend.registered_window(), 0u);
  EXPECT_FALSE(mapping.state().active.load());
  // A start after the storm runs as a first one would.
  ASSERT_TRUE(mapping.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kMapping}));
  EXPECT_TRUE(eventually([&] { return backend.registered_window() != 0; }));
  EXPECT_EQ(backend.clip(), kMappingClient);
  mapping.stop();
}

// Both at once, as a probe page and a mapping window working side by side share the one mouse registration.
TEST_F(CaptureStress, ProbeAndMappingSideBySide) {
  backend.set_foreground(kMapping);
  on_threads([&](int t, int r) {
    if (t % 2 == 0) {
      (void)probe.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kProbe});
      if (r % 2 == 0) probe.stop();
    } else {
      (void)mapping.start({.mode = kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kMapping});
      if (r % 2 == 0) mapping.stop();
    }
  });
  probe.stop();
  mapping.stop();
  EXPECT_EQ(backend.registered_window(), 0u);
  EXPECT_FALSE(backend.clip());
}

}  // namespace
}  // namespace tovix_lib::capture
