#pragma once
// What the engine benches give the engine for outputs: a sink that stamps the time of the first report after it is
// armed, and events that go nowhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/bridge_outputs.hpp"

namespace bench {

struct StampingSink final : tovix_lib::runtime_engine::bridge::HidReportSink {
  std::atomic<bool> armed{false};
  std::atomic<std::int64_t> stamp_ns{0};  // steady_clock, since its epoch
  void send_report(std::uint16_t, std::span<const std::uint8_t>) override {
    if (!armed.exchange(false)) return;
    stamp_ns.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_release);
  }
  void arm() {
    stamp_ns.store(0, std::memory_order_relaxed);
    armed.store(true, std::memory_order_release);
  }
};

struct QuietEvents final : tovix_lib::runtime_engine::bridge::EventEmitter {
  void emit_to(std::string_view, std::string_view, std::string) override {}
};

}  // namespace bench
