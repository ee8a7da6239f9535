#pragma once
// Fakes for the engine's tests and benchmark: a clock the test moves by hand, a random source that replays
// given values, and sinks that record what the engine sent.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <span>
#include <string_view>

#include "engine/bridge_outputs.hpp"
#include "engine/rt.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/saturating.hpp"

namespace tovix_lib::runtime_engine::testing {

// The fake clock read and set in engine milliseconds since its start (where an engine built on it starts);
// copies share one time.
class FakeClock {
 public:
  double now() const {
    return std::chrono::duration<double, std::milli>(time_->now() - tovix::FakeClock::kStart).count();
  }
  void set(double ms) { time_->set(tovix::FakeClock::kStart + to_ns(ms)); }
  void advance(double ms) { time_->advance(to_ns(ms)); }
  std::shared_ptr<const tovix::Clock> handle() const { return time_; }

 private:
  static std::chrono::nanoseconds to_ns(double ms) {
    return std::chrono::nanoseconds(tovix::saturating_cast<std::int64_t>(std::round(ms * 1e6)));
  }
  std::shared_ptr<tovix::FakeClock> time_ = std::make_shared<tovix::FakeClock>();
};

// Moves fake time to `t` the way the engine loop would: waking at every deadline on the way and firing what is due.
inline void advance_to(FakeClock& clock, rt::EngineRuntime& runtime, double t) {
  while (auto deadline = runtime.next_deadline()) {
    if (*deadline > t) break;
    clock.set(std::max(*deadline, clock.now()));
    runtime.fire_due();
  }
  clock.set(t);
  runtime.fire_due();
}

// Replays `values` in a loop; counts draws.
class ScriptedRandom final : public rt::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<double> values, std::shared_ptr<int> draws = std::make_shared<int>(0))
      : values_(std::move(values)), draws_(std::move(draws)) {}
  double next() override {
    const double v = values_.empty() ? 0.5 : values_[static_cast<std::size_t>(*draws_) % values_.size()];
    ++*draws_;
    return v;
  }

 private:
  std::vector<double> values_;
  std::shared_ptr<int> draws_;
};

// What left the engine, in order, with the engine time it left at: "touch 1 0 16384 16384 1" (tip, contact, x, y,
// count), "pen 00 e8 03 d0 07", "hid9 ..." for other ids, "mapping tovix://engine-touch-active true" for events.
struct Output {
  double at = 0;
  std::string what;
  bool operator==(const Output&) const = default;
};

inline void PrintTo(const Output& o, std::ostream* os) { *os << "{" << o.at << ", \"" << o.what << "\"}"; }

class OutputLog {
 public:
  explicit OutputLog(std::optional<FakeClock> time) : time_(std::move(time)) {}
  void add(std::string what) { entries_.push_back({time_ ? time_->now() : 0, std::move(what)}); }
  const std::vector<Output>& entries() const { return entries_; }
  std::vector<Output> take() { return std::exchange(entries_, {}); }

 private:
  std::optional<FakeClock> time_;
  std::vector<Output> entries_;
};

inline std::string describe_report(std::uint16_t id, std::span<const std::uint8_t> r) {
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(r[at]) | static_cast<std::uint32_t>(r[at + 1]) << 8 |
           static_cast<std::uint32_t>(r[at + 2]) << 16 | static_cast<std::uint32_t>(r[at + 3]) << 24;
  };
  if (id == bridge::kTouchHidId && r.size() == 11)
    return fmt::format("touch {} {} {} {} {}", r[0], r[1], u32(2), u32(6), r[10]);
  std::string out = id == bridge::kPenHidId ? "pen" : fmt::format("hid{}", id);
  for (const std::uint8_t b : r) out += fmt::format(" {:02x}", b);
  return out;
}

class RecordingHidSink final : public bridge::HidReportSink {
 public:
  explicit RecordingHidSink(std::shared_ptr<OutputLog> log) : log_(std::move(log)) {}
  void send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override {
    log_->add(describe_report(hid_id, report));
  }

 private:
  std::shared_ptr<OutputLog> log_;
};

class RecordingEmitter final : public bridge::EventEmitter {
 public:
  explicit RecordingEmitter(std::shared_ptr<OutputLog> log) : log_(std::move(log)) {}
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
    log_->add(fmt::format("{} {} {}", label, event, payload_json));
  }

 private:
  std::shared_ptr<OutputLog> log_;
};

}  // namespace tovix_lib::runtime_engine::testing
