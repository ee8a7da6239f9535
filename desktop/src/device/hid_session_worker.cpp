#include "device/hid_session_worker.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "device/hid_worker_perf.hpp"
#include "tovix/base/hop_stamps.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix_lib::hid_session {
namespace {

constexpr const char* kHidSessionWorkerLogTarget = "tovix_lib::hid_session";
constexpr auto kStuckLimit = std::chrono::seconds(5);
// How often the worker looks at a report on its way: only while one is.
constexpr auto kOverdueCheck = std::chrono::milliseconds(100);

std::uint64_t whole_micros(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count() / 1000);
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
  tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::report_queued);
  return {};
}

void emit_failure(HidSessionHost& host, std::string_view code, std::string_view message) {
  tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::warn, "hid session failure",
                   nlohmann::ordered_json{{"code", code}, {"message", message}});
  const std::string payload = nlohmann::ordered_json{{"code", code}, {"message", message}}.dump();
  if (auto sent = host.emit(kHidSessionEvent, payload); !sent) {
    tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::warn,
                     "emit hid-session event failed: " + sent.error().message, {});
  }
}

namespace {

// What the worker shares with the completions of the reports it started, which may come on any thread. One report
// is on its way at a time, as the phone takes them: each has its transport's whole time-out from when it goes out,
// and nothing follows a failed one. The completion of one starts the next itself, so a report waiting behind
// another needs no wake-up of the worker to go out.
class Deliveries : public std::enable_shared_from_this<Deliveries> {
 public:
  Deliveries(const HidWorkerContext& context, HidTransport& transport, tovix::Waker<HidWorkerMessage> wake_worker)
      : host_(context.host),
        stats_(context.stats),
        clock_(context.clock),
        perf_logging_(context.perf_logging),
        transport_(transport),
        wake_worker_(std::move(wake_worker)) {}

  bool failed() const { return failed_.load(); }

  bool on_wire() {
    std::lock_guard lock(mutex_);
    return on_wire_;
  }

  // A report that has not ended kReportOverdue after it went out will not: the transport's own time-out has long
  // passed and the device did not give it back. It fails the session as a failed send does; the report is left
  // to the transport, and nothing waits for it any more. True when it did.
  bool fail_if_overdue() {
    std::lock_guard lock(mutex_);
    if (!on_wire_ || failure_ || clock_->now() - on_wire_since_ < kReportOverdue) return false;
    const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kReportOverdue).count();
    fail(HidSendError{HidSendError::Kind::SendFailed, "report to HID id " + std::to_string(on_wire_id_) +
                                                          " did not end within " + std::to_string(limit_ms) + " ms"});
    abandoned_ = true;
    changed_.notify_all();
    return true;
  }

  // A report the worker took from the queue; it goes out at once unless another is on its way.
  void take(HidQueuedReport queued) {
    std::unique_lock lock(mutex_);
    if (failure_) return;
    waiting_.push_back(std::make_shared<HidQueuedReport>(std::move(queued)));
    pump(lock);
  }

  // Waits until every report taken has ended, or a failure is known. Every started report carries its
  // transport's time-out, so this ends; the deadline is only a backstop, after which nothing more is started.
  void drain() {
    std::unique_lock lock(mutex_);
    const auto idle = [&] { return !pumping_ && (!on_wire_ || abandoned_) && (waiting_.empty() || failure_); };
    // A slow phone still working through what was queued before the stop is not stuck: the limit counts from
    // the last report that ended.
    for (std::uint64_t seen = ended_; !idle(); seen = ended_) {
      if (changed_.wait_for(lock, kStuckLimit, [&] { return idle() || ended_ != seen; })) continue;
      tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::warn, "hid reports still out at the worker's end",
                       {{"out", waiting_.size() + (on_wire_ ? 1 : 0)}});
      if (!failure_) fail(HidSendError{HidSendError::Kind::SendFailed, "reports to the device did not finish in time"});
      changed_.wait(lock, [&] { return !pumping_; });  // a start in progress returns; none follows it
      return;
    }
  }

  // The forced last record and the failure, once nothing is on its way.
  std::optional<HidSendError> finish_perf() {
    std::lock_guard lock(mutex_);
    if (perf_logging_) record_worker_perf(perf_, *host_, *stats_, *clock_, true);
    return failure_;
  }

 private:
  void fail(HidSendError error) {
    failure_ = std::move(error);
    failed_.store(true);
    waiting_.clear();  // discarded with the queue, never sent
  }

  // Starts waiting reports one after another while none is on its way. Only one caller at a time does it; a
  // completion that arrives while the transport is still starting its report leaves the next to that caller.
  void pump(std::unique_lock<std::mutex>& lock) {
    if (pumping_) return;
    pumping_ = true;
    while (!on_wire_ && !failure_ && !waiting_.empty()) {
      std::shared_ptr<HidQueuedReport> next = std::move(waiting_.front());
      waiting_.pop_front();
      on_wire_ = true;
      // The wait counts from the enqueue to the moment the report goes out, the wait for its turn included; the
      // depth counts it until then.
      const HidTime started = clock_->now();
      on_wire_since_ = started;
      on_wire_id_ = next->hid_id;
      const std::uint64_t wait_us = whole_micros(started - next->enqueued_at);
      const std::uint64_t before = stats_->queue_depth.fetch_sub(1);
      const std::uint64_t depth_after = before == 0 ? 0 : before - 1;
      lock.unlock();
      tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::transfer_start);
      transport_.start_report(
          next->hid_id, next->report,
          [self = shared_from_this(), next, wait_us, started, depth_after](std::expected<void, HidSendError> sent) {
            self->finished(*next, wait_us, started, depth_after, sent);
          });
      lock.lock();
    }
    pumping_ = false;
    changed_.notify_all();
  }

  void finished(const HidQueuedReport& queued, std::uint64_t wait_us, HidTime started, std::uint64_t depth_after,
                const std::expected<void, HidSendError>& sent) {
    const std::uint64_t send_us = whole_micros(clock_->now() - started);
    bool first_failure = false;
    {
      std::unique_lock lock(mutex_);
      if (perf_logging_) perf_.add(queued.hid_id, queued.phase, wait_us, send_us);
      if (!sent && !failure_) {
        fail(sent.error());
        first_failure = true;
      }
      if (sent && !failure_ && perf_logging_) record_worker_perf(perf_, *host_, *stats_, *clock_, false);
      on_wire_ = false;
      ++ended_;
      pump(lock);
      changed_.notify_all();
    }
    if (first_failure) {
      (void)wake_worker_.send(HidWorkerWake{});
    } else if (sent && tovix::log::enabled(kHidSessionWorkerLogTarget, tovix::log::Level::trace)) {
      tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::trace, "hid worker sent report",
                       {{"accessory_id", queued.hid_id}, {"depth", depth_after}, {"elapsed_us", send_us}});
    }
  }

  std::shared_ptr<HidSessionHost> host_;
  std::shared_ptr<HidQueueStats> stats_;
  std::shared_ptr<const tovix::Clock> clock_;
  bool perf_logging_ = false;
  HidTransport& transport_;  // outlives every start: the worker closes it only after drain()
  tovix::Waker<HidWorkerMessage> wake_worker_;

  std::atomic<bool> failed_{false};
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<std::shared_ptr<HidQueuedReport>> waiting_;  // taken from the queue, not yet started
  bool on_wire_ = false;
  HidTime on_wire_since_{};  // when the report on its way went out
  std::uint16_t on_wire_id_ = 0;
  bool abandoned_ = false;  // the report on its way is overdue and no longer waited for
  bool pumping_ = false;
  std::uint64_t ended_ = 0;              // reports that have ended
  std::optional<HidSendError> failure_;  // the first; those after it come from the same end of the link
  HidWorkerPerf perf_;
};

}  // namespace

void worker_main(HidWorkerContext context) {
  // Every report waits for this thread's wake-up before it goes to the phone.
  const tovix::ThreadPriority priority = tovix::raise_current_thread_priority();
  tovix::log::emit(kHidSessionWorkerLogTarget, tovix::log::Level::info, "hid session worker up",
                   {{"priority", tovix::priority_name(priority)}});
  auto deliveries = std::make_shared<Deliveries>(context, *context.transport, context.queue.waker());
  for (;;) {
    std::optional<HidWorkerMessage> message;
    if (deliveries->on_wire()) {
      // Only a report on its way needs looking after; an idle worker sleeps until the next message.
      auto received = context.queue.recv_for(kOverdueCheck, *context.clock);
      if (received.status == tovix::RecvStatus::timeout) {
        if (deliveries->fail_if_overdue()) break;
        continue;
      }
      message = std::move(received.value);
    } else {
      message = context.queue.recv();
    }
    if (!message || std::holds_alternative<HidWorkerStop>(*message)) break;
    if (deliveries->failed()) break;  // a report taken after a failure is discarded with the queue
    if (std::holds_alternative<HidWorkerWake>(*message)) continue;
    tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::worker_took);
    deliveries->take(std::move(std::get<HidQueuedReport>(*message)));
    if (deliveries->failed()) break;  // a transport that finished it at once already said so
  }
  deliveries->drain();
  const std::optional<HidSendError> failure = deliveries->finish_perf();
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
