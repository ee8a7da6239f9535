#pragma once
// The HID session's worker: the one thread ("hid-session") that takes queued reports in order and hands them to
// the transport, with the queue's messages, its shared counters and the enqueue every producer uses (its
// once-a-second performance records are in hid_worker_perf.hpp). One report is on its way at a time, as the phone takes them; the end of one
// starts the next without waiting for this thread. The first failed send, or a report that never ends, ends the
// worker and is told to every window, once; nothing queued after it is sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device/hid_transport.hpp"
#include "tovix/base/channel.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::hid_session {

inline constexpr std::string_view kHidSessionEvent = "tovix://hid-session";
inline constexpr std::string_view kSessionNotRunning = "session_not_running";

using HidTime = tovix::Clock::time_point;

// What the session's threads need of the application: events to every window and the runtime performance log.
class HidSessionHost {
 public:
  virtual ~HidSessionHost() = default;
  virtual tovix::Result<void> emit(std::string_view event, std::string payload_json) = 0;
  // The log file's path, or the log's error.
  virtual tovix::Result<std::string> append_perf_line(std::string_view line) = 0;
};

enum class TouchPhase : std::uint8_t { down = 0, move = 1, up = 2, other = 3 };

struct HidQueuedReport {
  std::vector<std::uint8_t> report;
  HidTime enqueued_at;
  std::uint16_t hid_id = 0;
  TouchPhase phase = TouchPhase::other;
};
struct HidWorkerStop {};
// Sent by a report's completion to wake the worker when the report failed.
struct HidWorkerWake {};
using HidWorkerMessage = std::variant<HidQueuedReport, HidWorkerStop, HidWorkerWake>;
using HidWorkerSender = tovix::Sender<HidWorkerMessage>;
using HidWorkerReceiver = tovix::Receiver<HidWorkerMessage>;

// Shared by the enqueue, the stream server and the worker; the records read and reset the last four. The depth
// counts a report from its enqueue until it goes out to the transport, so it is what the stream's shedding and
// the records see of a phone that falls behind.
struct HidQueueStats {
  std::atomic<std::uint64_t> queue_depth{0};
  std::atomic<std::uint64_t> queue_peak{0};
  std::atomic<std::uint64_t> stream_drops{0};
  std::atomic<std::uint64_t> drop_depth_sum{0};
  std::atomic<std::uint64_t> drop_depth_max{0};
};

// Raises `counter` to `value` when that is larger.
void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value);

// Counts the report in, stamps it and queues it; never blocks. "session_not_running" when the worker has ended (the
// depth is taken back, the peak keeps its raised value).
tovix::Result<void> enqueue(const HidWorkerSender& queue, HidQueueStats& stats, const tovix::Clock& clock,
                            std::uint16_t hid_id, std::span<const std::uint8_t> report, TouchPhase phase);

// Logs the failure and emits {"code","message"} as "tovix://hid-session" to every window.
void emit_failure(HidSessionHost& host, std::string_view code, std::string_view message);

struct HidWorkerContext {
  std::shared_ptr<HidSessionHost> host;
  HidWorkerReceiver queue;
  std::shared_ptr<std::atomic<bool>> running;  // UsbState.hid_session_running
  std::shared_ptr<HidQueueStats> stats;
  std::unique_ptr<HidTransport> transport;
  bool perf_logging = false;
  std::shared_ptr<const tovix::Clock> clock;
};

// How long after it went out a report that has not ended counts as one that never will: well past the transports'
// 1000 ms time-out, after which they end a report themselves.
inline constexpr std::chrono::milliseconds kReportOverdue{3000};

// The body of the "hid-session" thread: returns once the worker has ended and closed its transport. A report that
// has not ended kReportOverdue after it went out ends the worker as a failed send does.
void worker_main(HidWorkerContext context);

}  // namespace tovix_lib::hid_session
