#include "device/hid_session_worker.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/command_error.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::hid_session {
namespace {

constexpr const char* kHidSessionWorkerLogTarget = "tovix_lib::hid_session";
constexpr std::uint64_t kOverUs[3] = {1000, 3000, 5000};
constexpr auto kRecordInterval = std::chrono::seconds(1);
constexpr auto kStuckLimit = std::chrono::seconds(5);

std::uint64_t whole_micros(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count() / 1000);
}

double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

// Metric names per category: the part after "hid.worker.report", "hid.worker.queue.wait", "hid.worker.send".
constexpr const char* kCategoryPart[HidWorkerPerf::kCategories] = {
    "", ".keyboard", ".mouse", ".touch", ".touch.down", ".touch.move", ".touch.up", ".touch.other", ".pen"};

HidWorkerPerf::Category id_category(std::uint16_t hid_id) {
  switch (hid_id) {
    case 1: return HidWorkerPerf::keyboard;
    case 2: return HidWorkerPerf::mouse;
    case 3: return HidWorkerPerf::touch;
    case 5: return HidWorkerPerf::pen;
    default: return HidWorkerPerf::kCategories;
  }
}

HidWorkerPerf::Category phase_category(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::down: return HidWorkerPerf::touch_down;
    case TouchPhase::move: return HidWorkerPerf::touch_move;
    case TouchPhase::up: return HidWorkerPerf::touch_up;
    case TouchPhase::other: break;
  }
  return HidWorkerPerf::touch_other;
}

}  // namespace

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
  std::uint64_t seen = counter.load(std::memory_order_relaxed);
  while (value > seen && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

tovix::Result<void> enqueue(const HidWorkerSender& queue, HidQueueStats& stats, const tovix::Clock& clock,
                            std::uint16_t hid_id, std::span<const std::uint8_t> report, TouchPhase phase) {
  const std::uint64_t depth = stats.queue_depth.fetch_add(1) + 1;
  raise_to(stats.queue_peak, depth);
  HidQueuedReport queued{{report.begin(), report.end()}, clock.now(), hid_id, phase};
  if (!queue.send(HidWorkerMessage(std::move(queued)))) {
    stats.queue_depth.fetch_sub(1);
    return tovix::fail(std::string(kSessionNotRunning));
  }
  return {};
}

void emit_failure(HidSessionHost& host, std::string_view code, std::string_view message) {
  tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::warn, "hid session failure",
                   nlohmann::ordered_json{{"code", code}, {"message", message}});
  const std::string payload = nlohmann::ordered_json{{"code", code}, {"message", message}}.dump();
  if (auto sent = host.emit(kHidSessionEvent, payload); !sent) {
    tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::warn, "emit hid-session event failed: " + sent.error().message, {});
  }
}

nlohmann::json perf_stat_json(std::uint64_t count) {
  return {{"count", count}, {"total", 0}, {"avg", 0}, {"max", 0}};
}

nlohmann::json perf_stat_json(std::uint64_t count, double total, double max) {
  const double avg = count == 0 ? 0.0 : round3(total / static_cast<double>(count));
  return {{"count", count}, {"total", round3(total)}, {"avg", avg}, {"max", round3(max)}};
}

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
  metrics["hid.stream.drop.touchMove.queueDepth"] =
      perf_stat_json(drops, static_cast<double>(drop_depth_sum), static_cast<double>(drop_depth_max));
  metrics["hid.worker.queue.depth"] = perf_stat_json(1, static_cast<double>(depth), static_cast<double>(depth));
  metrics["hid.worker.queue.peak"] = perf_stat_json(1, static_cast<double>(peak), static_cast<double>(peak));
  return nlohmann::json{{"kind", "runtime-perf"}, {"metrics", std::move(metrics)}, {"ts", ts}}.dump();
}

void record_worker_perf(HidWorkerPerf& perf, HidSessionHost& host, HidQueueStats& stats, const tovix::Clock& clock,
                        bool force) {
  const HidTime now = clock.now();
  if (perf.figures[HidWorkerPerf::all].count == 0 && stats.stream_drops.load() == 0) {
    perf.has_last_record = true;
    perf.last_record = now;
    return;
  }
  if (perf.has_last_record && !force && now - perf.last_record < kRecordInterval) return;
  perf.has_last_record = true;
  perf.last_record = now;
  const std::uint64_t depth = stats.queue_depth.load();
  const std::uint64_t peak = std::max(stats.queue_peak.exchange(depth), depth);
  const std::uint64_t drops = stats.stream_drops.exchange(0);
  const std::uint64_t drop_sum = stats.drop_depth_sum.exchange(0);
  const std::uint64_t drop_max = stats.drop_depth_max.exchange(0);
  std::string ts = tovix::rfc3339_utc_now(tovix::Fraction::trimmed);
  if (ts.empty()) {
    ts = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
  }
  const std::string line = perf_record_json(perf, depth, peak, drops, drop_sum, drop_max, ts);
  if (auto appended = host.append_perf_line(line); !appended) {
    tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::trace, "append hid worker perf failed",
                     {{"e", rejection_text(appended.error())}});
  }
  perf.reset_figures();
}

namespace {

// What the worker shares with the completions of the reports it started, which may come on the transport's
// own thread.
struct Deliveries {
  Deliveries(std::shared_ptr<HidSessionHost> host, std::shared_ptr<HidQueueStats> stats,
             std::shared_ptr<const tovix::Clock> clock, bool perf_logging, tovix::Waker<HidWorkerMessage> wake_worker)
      : host(std::move(host)),
        stats(std::move(stats)),
        clock(std::move(clock)),
        perf_logging(perf_logging),
        wake_worker(std::move(wake_worker)) {}

  std::shared_ptr<HidSessionHost> host;
  std::shared_ptr<HidQueueStats> stats;
  std::shared_ptr<const tovix::Clock> clock;
  bool perf_logging = false;
  tovix::Waker<HidWorkerMessage> wake_worker;

  std::atomic<bool> failed{false};
  std::mutex out_mutex;  // guards everything below
  std::condition_variable finished_one;
  std::size_t out = 0;
  std::optional<HidSendError> failure;  // the first; those after it come from the same end of the link
  HidWorkerPerf perf;

  // Waits until another report may start, or a failure is known; false then. A transport that finishes none of
  // its reports within kStuckLimit (each has a time-out far below it) is taken as failed.
  bool wait_for_room() {
    std::unique_lock lock(out_mutex);
    if (!finished_one.wait_for(lock, kStuckLimit, [&] { return out < kMaxReportsOut || failure.has_value(); })) {
      failure = HidSendError{HidSendError::Kind::SendFailed, "reports to the device did not finish in time"};
      failed.store(true);
    }
    if (failure) return false;
    ++out;
    return true;
  }

  // Every started report carries its transport's time-out, so this ends; the deadline is only a backstop.
  void wait_until_all_finished() {
    std::unique_lock lock(out_mutex);
    if (!finished_one.wait_for(lock, kStuckLimit, [&] { return out == 0; })) {
      tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::warn, "hid reports still out at the worker's end",
                       {{"out", out}});
    }
  }

  void finished(const HidQueuedReport& queued, std::uint64_t wait_us, HidTime started,
                const std::expected<void, HidSendError>& sent) {
    const std::uint64_t send_us = whole_micros(clock->now() - started);
    const std::uint64_t before = stats->queue_depth.fetch_sub(1);
    const std::uint64_t depth_after = before == 0 ? 0 : before - 1;
    bool first_failure = false;
    {
      std::lock_guard lock(out_mutex);
      if (perf_logging) perf.add(queued.hid_id, queued.phase, wait_us, send_us);
      if (!sent && !failure) {
        failure = sent.error();
        failed.store(true);
        first_failure = true;
      }
      if (sent && !failure && perf_logging) record_worker_perf(perf, *host, *stats, *clock, false);
      --out;
    }
    finished_one.notify_all();
    if (first_failure) {
      (void)wake_worker.send(HidWorkerWake{});
    } else if (sent && tovix::log::enabled(kHidSessionWorkerLogTarget, tovix::log::Level::trace)) {
      tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::trace, "hid worker sent report",
                       {{"accessory_id", queued.hid_id}, {"depth", depth_after}, {"elapsed_us", send_us}});
    }
  }
};

}  // namespace

void worker_main(HidWorkerContext context) {
  // Every report waits for this thread's wake-up before it goes to the phone.
  const tovix::ThreadPriority priority = tovix::raise_current_thread_priority();
  tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::info, "hid session worker up",
                   {{"priority", tovix::priority_name(priority)}});
  const tovix::Clock& clock = *context.clock;
  auto deliveries = std::make_shared<Deliveries>(context.host, context.stats, context.clock, context.perf_logging,
                                                 context.queue.waker());
  for (;;) {
    auto message = context.queue.recv();
    if (!message || std::holds_alternative<HidWorkerStop>(*message)) break;
    if (deliveries->failed.load()) break;  // a report taken after a failure is discarded with the queue
    if (std::holds_alternative<HidWorkerWake>(*message)) continue;
    auto queued = std::make_shared<HidQueuedReport>(std::move(std::get<HidQueuedReport>(*message)));
    const std::uint64_t wait_us = whole_micros(clock.now() - queued->enqueued_at);
    if (!deliveries->wait_for_room()) break;
    const HidTime started = clock.now();
    context.transport->start_report(queued->hid_id, queued->report,
                                    [deliveries, queued, wait_us, started](std::expected<void, HidSendError> sent) {
                                      deliveries->finished(*queued, wait_us, started, sent);
                                    });
    if (deliveries->failed.load()) break;  // a transport that finished it at once already said so
  }
  deliveries->wait_until_all_finished();
  std::optional<HidSendError> failure;
  {
    std::lock_guard lock(deliveries->out_mutex);
    if (context.perf_logging) record_worker_perf(deliveries->perf, *context.host, *context.stats, clock, true);
    failure = deliveries->failure;
  }
  if (failure) {
    const bool lost = failure->kind == HidSendError::Kind::DeviceLost;
    emit_failure(*context.host, lost ? "runtime_device_lost" : "hid_send_failed", failure->message);
    context.running->store(false);
  }
  // Later enqueues fail from here on, before the transport's close (which may take a while on a vanished phone).
  { HidWorkerReceiver closed = std::move(context.queue); }
  close_transport(std::move(context.transport));
  tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::info, "hid session worker exited", {});
}

}  // namespace tovix_lib::hid_session
