#pragma once
// The HID worker's performance records: what each report waited for its turn and took to send, by device and
// touch phase, with the stream's shed touch moves and the queue's depth, written to the runtime performance log at
// most once a second while reports flow.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "device/hid_session_worker.hpp"
#include "tovix/base/clock.hpp"

namespace tovix_lib::hid_session {

// One metrics entry: the count form, and the statistics form with values rounded to three decimals.
nlohmann::json perf_stat_json(std::uint64_t count);
nlohmann::json perf_stat_json(std::uint64_t count, double total, double max);

// The worker's measurements since its last record.
struct HidWorkerPerf {
  enum Category { all, keyboard, mouse, touch, touch_down, touch_move, touch_up, touch_other, pen, kCategories };
  struct Figures {
    std::uint64_t count = 0;
    std::uint64_t wait_sum_us = 0, wait_max_us = 0;
    std::uint64_t send_sum_us = 0, send_max_us = 0;
  };
  bool has_last_record = false;
  HidTime last_record{};
  Figures figures[kCategories]{};
  std::uint64_t wait_over_us[3]{};  // waits of at least 1, 3 and 5 ms
  std::uint64_t send_over_us[3]{};

  void add(std::uint16_t hid_id, TouchPhase phase, std::uint64_t wait_us, std::uint64_t send_us);
  void reset_figures();
};

// The record's JSON text for these figures ("ts" as given).
std::string perf_record_json(const HidWorkerPerf& perf, std::uint64_t depth, std::uint64_t peak, std::uint64_t drops,
                             std::uint64_t drop_depth_sum, std::uint64_t drop_depth_max, const std::string& ts);

// Writes a record when one is due (forced ones once anything happened), then starts the figures afresh.
void record_worker_perf(HidWorkerPerf& perf, HidSessionHost& host, HidQueueStats& stats, const tovix::Clock& clock,
                        bool force);

}  // namespace tovix_lib::hid_session
