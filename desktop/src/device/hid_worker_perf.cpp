/*
 * Gathers wait and send times per report and turns them into one JSON line per interval. Each add
 * folds a report into running sums and maxima; record_worker_perf decides whether a record is due,
 * drains the stream's counters from HidQueueStats, has perf_record_json build the text, hands it
 * to the host and clears the sums. HidWorkerPerf holds plain fields without a lock, so add and
 * record_worker_perf must not run on it at the same time.
 */
#include "device/hid_worker_perf.hpp"

#include <algorithm>
#include <cmath>

#include "command/command_error.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/time_text.hpp"
#include "tovix/pal/hid/keyboard.hpp"
#include "tovix/pal/hid/mouse.hpp"
#include "tovix/pal/hid/pen.hpp"
#include "tovix/pal/hid/touch.hpp"

namespace tovix_lib::hid_session {
namespace {

constexpr const char* kHidWorkerPerfLogTarget = "tovix_lib::hid_session";
constexpr std::uint64_t kOverUs[3] = {1000, 3000, 5000};
constexpr auto kRecordInterval = std::chrono::seconds(1);

double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

// Metric names per category: the part after "hid.worker.report", "hid.worker.queue.wait", "hid.worker.send".
constexpr const char* kCategoryPart[HidWorkerPerf::kCategories] = {
    "", ".keyboard", ".mouse", ".touch", ".touch.down", ".touch.move", ".touch.up", ".touch.other", ".pen"};

// kCategories doubles as "no category": a report with an unknown id then counts under all alone,
// and the value must not index figures.
HidWorkerPerf::Category id_category(std::uint16_t hid_id) {
  switch (hid_id) {
    case tovix::pal::hid::keyboard::kHidId:
      return HidWorkerPerf::keyboard;
    case tovix::pal::hid::mouse::kHidId:
      return HidWorkerPerf::mouse;
    case tovix::pal::hid::touch::kHidId:
      return HidWorkerPerf::touch;
    case tovix::pal::hid::pen::kHidId:
      return HidWorkerPerf::pen;
    default:
      return HidWorkerPerf::kCategories;
  }
}

HidWorkerPerf::Category phase_category(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::down:
      return HidWorkerPerf::touch_down;
    case TouchPhase::move:
      return HidWorkerPerf::touch_move;
    case TouchPhase::up:
      return HidWorkerPerf::touch_up;
    case TouchPhase::other:
      break;
  }
  return HidWorkerPerf::touch_other;
}

}  // namespace

nlohmann::json perf_stat_json(std::uint64_t count) { return {{"count", count}, {"total", 0}, {"avg", 0}, {"max", 0}}; }

// The average comes from the unrounded total, and a count of zero gives 0 instead of a division by
// zero. Count 3 and total 10 give avg 3.333.
nlohmann::json perf_stat_json(std::uint64_t count, double total, double max) {
  const double avg = count == 0 ? 0.0 : round3(total / static_cast<double>(count));
  return {{"count", count}, {"total", round3(total)}, {"avg", avg}, {"max", round3(max)}};
}

// One report may count in several categories: a touch down raises all, touch and touch_down, so
// the categories must not be added up.
void HidWorkerPerf::add(std::uint16_t hid_id, TouchPhase phase, std::uint64_t wait_us, std::uint64_t send_us) {
  auto count_in = [&](Category c) {
    Figures& f = figures[c];
    ++f.count;
    f.wait_sum_us += wait_us;
    f.wait_max_us = std::max(f.wait_max_us, wait_us);
    f.send_sum_us += send_us;
    f.send_max_us = std::max(f.send_max_us, send_us);
  };
  count_in(all);
  const Category by_id = id_category(hid_id);
  if (by_id != kCategories) count_in(by_id);
  if (by_id == touch) count_in(phase_category(phase));
  // The thresholds are inclusive and overlap: a wait of 3500 us counts as over 1 ms and over 3 ms,
  // but not over 5 ms.
  for (int i = 0; i < 3; ++i) {
    if (wait_us >= kOverUs[i]) ++wait_over_us[i];
    if (send_us >= kOverUs[i]) ++send_over_us[i];
  }
}

void HidWorkerPerf::reset_figures() {
  for (auto& f : figures) f = Figures{};
  for (int i = 0; i < 3; ++i) wait_over_us[i] = send_over_us[i] = 0;
}

std::string perf_record_json(const HidWorkerPerf& perf, std::uint64_t depth, std::uint64_t peak, std::uint64_t drops,
                             std::uint64_t drop_depth_sum, std::uint64_t drop_depth_max, const std::string& ts) {
  nlohmann::json metrics = nlohmann::json::object();
  auto ms = [](std::uint64_t us) { return static_cast<double>(us) / 1000.0; };
  for (int c = 0; c < HidWorkerPerf::kCategories; ++c) {
    const auto& f = perf.figures[c];
    // Names and figures are matched by position, so kCategoryPart must keep the order of the
    // Category values.
    const std::string part = kCategoryPart[c];
    metrics["hid.worker.report" + part] = perf_stat_json(f.count);
    metrics["hid.worker.queue.wait" + part + ".ms"] = perf_stat_json(f.count, ms(f.wait_sum_us), ms(f.wait_max_us));
    metrics["hid.worker.send" + part + ".ms"] = perf_stat_json(f.count, ms(f.send_sum_us), ms(f.send_max_us));
  }
  const char* over[3] = {"over1ms", "over3ms", "over5ms"};
  for (int i = 0; i < 3; ++i) {
    metrics[std::string("hid.worker.queue.wait.") + over[i]] = perf_stat_json(perf.wait_over_us[i]);
    metrics[std::string("hid.worker.send.") + over[i]] = perf_stat_json(perf.send_over_us[i]);
  }
  metrics["hid.stream.drop.touchMove"] = perf_stat_json(drops);
  // The total is the sum of the depths at which moves were dropped: two drops at depth 16 give
  // total 32, avg 16.
  metrics["hid.stream.drop.touchMove.queueDepth"] = perf_stat_json(drops, static_cast<double>(drop_depth_sum),
                                                                   static_cast<double>(drop_depth_max));
  // Depth and peak are single readings, so a count of 1 makes total, avg and max the same value.
  metrics["hid.worker.queue.depth"] = perf_stat_json(1, static_cast<double>(depth), static_cast<double>(depth));
  metrics["hid.worker.queue.peak"] = perf_stat_json(1, static_cast<double>(peak), static_cast<double>(peak));
  return nlohmann::json{{"kind", "runtime-perf"}, {"metrics", std::move(metrics)}, {"ts", ts}}.dump();
}

void record_worker_perf(HidWorkerPerf& perf, HidSessionHost& host, HidQueueStats& stats, const tovix::Clock& clock,
                        bool force) {
  const HidTime now = clock.now();
  // With no report and no drop, even a forced call writes nothing. It still restarts the interval,
  // so the first report after an idle call waits to be recorded with those that follow.
  if (perf.figures[HidWorkerPerf::all].count == 0 && stats.stream_drops.load() == 0) {
    perf.has_last_record = true;
    perf.last_record = now;
    return;
  }
  // The first record needs no wait, and force skips the interval. Returning here leaves figures
  // and counters untouched, so they go on adding up for the next record.
  if (perf.has_last_record && !force && now - perf.last_record < kRecordInterval) return;
  perf.has_last_record = true;
  perf.last_record = now;
  const std::uint64_t depth = stats.queue_depth.load();
  // The next peak starts from the present depth, not zero, since those reports are still queued:
  // peak 18 at depth 4 records 18 and leaves 4. The max covers a depth read above the stored peak.
  const std::uint64_t peak = std::max(stats.queue_peak.exchange(depth), depth);
  // Reading and clearing in one step keeps a drop counted meanwhile from being lost between the
  // two.
  const std::uint64_t drops = stats.stream_drops.exchange(0);
  const std::uint64_t drop_sum = stats.drop_depth_sum.exchange(0);
  const std::uint64_t drop_max = stats.drop_depth_max.exchange(0);
  std::string ts = tovix::rfc3339_utc(clock.wall_now(), tovix::Fraction::trimmed);
  if (ts.empty()) ts = std::to_string(clock.unix_ms());
  const std::string line = perf_record_json(perf, depth, peak, drops, drop_sum, drop_max, ts);
  // A failed append leaves just a trace line; the figures are cleared either way, so that record
  // is not tried again.
  if (auto appended = host.append_perf_line(line); !appended) {
    tovix::log::emit(kHidWorkerPerfLogTarget, tovix::log::Level::trace, "append hid worker perf failed",
                     {{"e", rejection_text(appended.error())}});
  }
  perf.reset_figures();
}

}  // namespace tovix_lib::hid_session
