#pragma once
// Test support for the HID session: a transport that records what it was asked
// to send (and can fail on a given report), and a host that records events and performance lines.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/hid_session_worker.hpp"

namespace tovix_lib::testing {

struct SentReport {
  std::uint16_t hid_id;
  std::vector<std::uint8_t> bytes;
  bool operator==(const SentReport&) const = default;
};

// Shared with the test after the transport has moved into the worker.
struct TransportLog {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<SentReport> sent;
  int closes = 0;
  std::optional<std::size_t> fail_at;  // index of the send that fails
  HidSendError failure;
  std::function<void(std::size_t index)> on_send;  // runs inside each send, before it returns
  // Held: a report stays out, as on a slow wire, until the test finishes it; a blocking send waits as long.
  bool hold = false;
  std::vector<HidTransport::SendDone> held;  // the completions of started reports, by index
  std::size_t released = 0;                  // blocking sends up to this index may return

  // Finishes held report `index` (successfully, or with the failure given) and lets a blocking send of it return.
  void finish(std::size_t index, std::expected<void, HidSendError> outcome = {}) {
    HidTransport::SendDone done;
    {
      std::lock_guard l(lock);
      released = std::max(released, index + 1);
      if (index < held.size()) done = std::move(held[index]);
      changed.notify_all();
    }
    if (done) done(std::move(outcome));
  }

  bool wait_for_sent(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock l(lock);
    return changed.wait_for(l, limit, [&] { return sent.size() >= n; });
  }
  bool wait_for_close(std::chrono::milliseconds limit) {
    std::unique_lock l(lock);
    return changed.wait_for(l, limit, [&] { return closes > 0; });
  }
};

class RecordingTransport final : public HidTransport {
 public:
  explicit RecordingTransport(std::shared_ptr<TransportLog> log) : log_(std::move(log)) {}
  std::expected<void, HidSendError> send_report(std::uint16_t hid_id, std::span<const std::uint8_t> report) override {
    std::size_t index;
    std::function<void(std::size_t)> hook;
    {
      std::lock_guard l(log_->lock);
      index = log_->sent.size();
      hook = log_->on_send;
    }
    if (hook) hook(index);
    std::unique_lock l(log_->lock);
    if (log_->fail_at == index) return std::unexpected(log_->failure);
    log_->sent.push_back({hid_id, {report.begin(), report.end()}});
    log_->changed.notify_all();
    if (log_->hold) log_->changed.wait(l, [&] { return log_->released > index; });
    return {};
  }
  void start_report(std::uint16_t hid_id, std::span<const std::uint8_t> report, SendDone done) override {
    {
      std::lock_guard l(log_->lock);
      if (log_->hold) {
        log_->sent.push_back({hid_id, {report.begin(), report.end()}});
        log_->held.push_back(std::move(done));
        log_->changed.notify_all();
        return;
      }
    }
    done(send_report(hid_id, report));
  }
  void close() && override {
    std::lock_guard l(log_->lock);
    ++log_->closes;
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<TransportLog> log_;
};

class RecordingHost final : public hid_session::HidSessionHost {
 public:
  tovix::Result<void> emit(std::string_view event, std::string payload_json) override {
    std::lock_guard l(lock_);
    events_.emplace_back(std::string(event), std::move(payload_json));
    changed_.notify_all();
    return {};
  }
  tovix::Result<std::string> append_perf_line(std::string_view line) override {
    std::lock_guard l(lock_);
    perf_lines_.emplace_back(line);
    return std::string("perf.jsonl");
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard l(lock_);
    return events_;
  }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (auto& [event, payload] : events()) out.push_back(payload);
    return out;
  }
  std::vector<std::string> perf_lines() const {
    std::lock_guard l(lock_);
    return perf_lines_;
  }
  bool wait_for_events(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock l(lock_);
    return changed_.wait_for(l, limit, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> perf_lines_;
};

}  // namespace tovix_lib::testing
