#pragma once
// Test support for the native capture: outputs that record what the capture sent, and a tick waiter on a test's
// clock that runs the flush loop on the test's own thread, one wait at a time.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture_state.hpp"
#include "capture/tick_pacer.hpp"
#include "tovix/base/fake_clock.hpp"

namespace tovix_lib::testing {

struct SentEvent {
  std::string label, event;
  nlohmann::json payload;
};

class FakeCaptureOutputs final : public mapping_native_capture::CaptureOutputs {
 public:
  static constexpr double kNowMs = 1767225600000.25;

  tovix::Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    std::lock_guard lock(lock_);
    if (fail_emits) return tovix::fail("window_gone", "no such window");
    events_.push_back({std::string(label), std::string(event), nlohmann::json::parse(payload_json)});
    return {};
  }
  bool engine_motion(double dx, double dy) override {
    std::lock_guard lock(lock_);
    if (!engine_running) return false;
    motions_.push_back({dx, dy});
    return true;
  }
  double now_ms() override { return kNowMs; }

  std::vector<SentEvent> events() {
    std::lock_guard lock(lock_);
    return events_;
  }
  std::vector<std::pair<double, double>> motions() {
    std::lock_guard lock(lock_);
    return motions_;
  }
  void clear() {
    std::lock_guard lock(lock_);
    events_.clear();
    motions_.clear();
  }

  // Set by the test while no capture thread runs, or read under the lock.
  bool engine_running = false;
  bool fail_emits = false;

 private:
  std::mutex lock_;
  std::vector<SentEvent> events_;
  std::vector<std::pair<double, double>> motions_;
};

// Every wait moves the test's clock to its deadline and then runs the test's hook (which may set the stop flag).
class FakeTickWaiter final : public capture::TickWaiter {
 public:
  tovix::FakeClock clock;
  std::function<void(std::size_t waits)> on_wait;
  std::vector<capture::TimePoint> deadlines;

  capture::TimePoint now() const override { return clock.now(); }
  void wait_until(capture::TimePoint deadline, const std::atomic<bool>&) override {
    deadlines.push_back(deadline);
    if (deadline > clock.now()) clock.set(deadline);
    if (on_wait) on_wait(deadlines.size());
  }
};

}  // namespace tovix_lib::testing
