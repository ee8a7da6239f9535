// The HID session's report path, measured: stream frame to transport at 1 kHz, throughput with a transport that
// costs nothing, a slow transport (2 to 5 ms per send) behind a 1 kHz touch stream, the engine's send_report
// to transport, and the worker's hop in bursts when every transfer is told finished 1 ms after it went out. A transport of its own records when each report arrived.
//
//   hid_session_bench [--iterations N]     (N paced frames per latency run; default 5000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

#include "device/hid_session.hpp"
#include "tovix/base/named_thread.hpp"

namespace {

using namespace tovix_lib;
using namespace tovix_lib::hid_session;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

struct Arrival {
  std::uint32_t seq;
  Clock::time_point at;
};

// Records the sequence number (report bytes 2 to 5) and the arrival time of every report; optionally slow.
class TimingTransport final : public HidTransport {
 public:
  struct Log {
    std::mutex lock;
    std::vector<Arrival> arrivals;
    std::chrono::microseconds min_cost{0}, max_cost{0};
  };
  explicit TimingTransport(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::expected<void, HidSendError> send_report(std::uint16_t, std::span<const std::uint8_t> report) override {
    const auto at = Clock::now();
    std::uint32_t seq = 0;
    std::memcpy(&seq, report.data() + 2, 4);
    if (log_->max_cost.count() > 0) {
      const auto span = (log_->max_cost - log_->min_cost).count();
      std::this_thread::sleep_for(log_->min_cost + std::chrono::microseconds(span > 0 ? seq % span : 0));
    }
    std::lock_guard l(log_->lock);
    log_->arrivals.push_back({seq, at});
    return {};
  }
  void close() && override {}

 private:
  std::shared_ptr<Log> log_;
};

// On the wire at once and finished `completion` later, as a USB transfer is. Blocking, its sender waits that long
// before it can send the next; started without waiting, a completer thread of its own tells the end later.
class WireTransport final : public HidTransport {
 public:
  WireTransport(std::shared_ptr<TimingTransport::Log> log, std::chrono::microseconds completion, bool blocking)
      : log_(std::move(log)), completion_(completion), blocking_(blocking) {
    if (!blocking_) completer_ = std::thread([this] { complete(); });
  }
  ~WireTransport() override { finish_completer(); }

  std::expected<void, HidSendError> send_report(std::uint16_t, std::span<const std::uint8_t> report) override {
    arrive(report);
    std::this_thread::sleep_for(completion_);
    return {};
  }
  void start_report(std::uint16_t hid_id, std::span<const std::uint8_t> report, SendDone done) override {
    if (blocking_) return HidTransport::start_report(hid_id, report, std::move(done));
    arrive(report);
    {
      std::lock_guard l(lock_);
      pending_.push_back({Clock::now() + completion_, std::move(done)});
    }
    changed_.notify_one();
  }
  void close() && override { finish_completer(); }

 private:
  void arrive(std::span<const std::uint8_t> report) {
    const auto at = Clock::now();
    std::uint32_t seq = 0;
    std::memcpy(&seq, report.data() + 2, 4);
    std::lock_guard l(log_->lock);
    log_->arrivals.push_back({seq, at});
  }
  void complete() {
    std::unique_lock l(lock_);
    for (;;) {
      changed_.wait(l, [&] { return stop_ || !pending_.empty(); });
      if (pending_.empty()) return;
      auto [due, done] = std::move(pending_.front());
      pending_.pop_front();
      l.unlock();
      std::this_thread::sleep_until(due);
      done({});
      l.lock();
    }
  }
  void finish_completer() {
    {
      std::lock_guard l(lock_);
      stop_ = true;
    }
    changed_.notify_one();
    if (completer_.joinable()) completer_.join();
  }

  std::shared_ptr<TimingTransport::Log> log_;
  std::chrono::microseconds completion_;
  bool blocking_;
  std::mutex lock_;  // guards pending_ and stop_
  std::condition_variable changed_;
  std::deque<std::pair<Clock::time_point, SendDone>> pending_;
  bool stop_ = false;
  std::thread completer_;
};

class QuietHost final : public HidSessionHost {
 public:
  tovix::Result<void> emit(std::string_view, std::string) override { return {}; }
  tovix::Result<std::string> append_perf_line(std::string_view) override { return std::string(); }
};

// A session's worker and stream server around a timing transport, without a device.
struct Rig {
  std::shared_ptr<TimingTransport::Log> log = std::make_shared<TimingTransport::Log>();
  HidSessionState state;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::uint16_t port = 0;
  std::string token = "00000000-0000-4000-8000-000000000000";

  explicit Rig(std::chrono::microseconds min_cost = {}, std::chrono::microseconds max_cost = {},
               std::unique_ptr<HidTransport> transport = nullptr) {
    log->min_cost = min_cost;
    log->max_cost = max_cost;
    if (!transport) transport = std::make_unique<TimingTransport>(log);
    auto host = std::make_shared<QuietHost>();
    auto [tx, rx] = tovix::make_channel<HidWorkerMessage>();
    auto session = std::make_unique<HidSession>();
    session->stats = std::make_shared<HidQueueStats>();
    session->clock = tovix::shared_system_clock();
    auto worker = std::make_shared<HidWorkerContext>(
        HidWorkerContext{host, std::move(rx), running, session->stats, std::move(transport), false, session->clock});
    session->worker_thread = tovix::spawn_named("hid-session", [worker] { worker_main(std::move(*worker)); });
    auto listener = bind_stream_listener().value();
    port = listener.port;
    session->stream_url = "ws://127.0.0.1:" + std::to_string(port) + "/hid";
    session->stream_stop = std::make_shared<StreamStop>(listener.io);
    auto stream = std::make_shared<HidStreamContext>(HidStreamContext{host,
                                                                      tx,
                                                                      session->stream_url,
                                                                      token,
                                                                      session->stream_stop,
                                                                      session->stats,
                                                                      session->clock,
                                                                      std::move(listener),
                                                                      {}});
    session->stream_thread = tovix::spawn_named("hid-stream", [stream] { stream_server_main(std::move(*stream)); });
    session->worker_tx.emplace(std::move(tx));
    state.session = std::move(session);
  }
  ~Rig() { stop(state, *running); }
  HidQueueStats& stats() { return *state.session->stats; }

  std::size_t arrived() {
    std::lock_guard l(log->lock);
    return log->arrivals.size();
  }
  bool wait_for(std::size_t n, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (arrived() < n && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return arrived() >= n;
  }
};

class Writer {
 public:
  Writer(std::uint16_t port, const std::string& token) {
    ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1", "/hid");
    ws_.text(true);
    ws_.write(asio::buffer(token));
    ws_.binary(true);
  }
  // A keyboard frame (never shed) or a touch frame for contact 0, carrying `seq` in report bytes 2 to 5.
  void send(std::uint32_t seq, bool touch = false, bool tip = true) {
    std::uint8_t frame[15] = {0x4B, 1, static_cast<std::uint8_t>(touch ? 3 : 1),
                              static_cast<std::uint8_t>(touch ? 11 : 8)};
    frame[4] = tip ? 1 : 0;
    std::memcpy(frame + 6, &seq, 4);
    ws_.write(asio::buffer(frame, touch ? 15 : 12));
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
};

void print_latency(const char* name, std::vector<double> us) {
  if (us.empty()) {
    std::printf("%-34s n=0 (nothing arrived)\n", name);
    return;
  }
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
  std::printf("%-34s n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", name, us.size(), at(0.5), at(0.99), us.back());
}

void stream_latency(int n) {
  Rig rig;
  Writer w(rig.port, rig.token);
  std::vector<Clock::time_point> sent(n);
  auto next = Clock::now();
  for (int i = 0; i < n; ++i) {
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    sent[i] = Clock::now();
    w.send(static_cast<std::uint32_t>(i));
  }
  rig.wait_for(n, std::chrono::seconds(5));
  std::vector<double> us;
  for (const auto& a : rig.log->arrivals)
    us.push_back(std::chrono::duration<double, std::micro>(a.at - sent[a.seq]).count());
  print_latency("stream frame -> transport @1kHz", us);
}

void stream_throughput(int n) {
  Rig rig;
  Writer w(rig.port, rig.token);
  const auto begun = Clock::now();
  for (int i = 0; i < n; ++i) w.send(static_cast<std::uint32_t>(i));
  const bool all = rig.wait_for(n, std::chrono::seconds(30));
  const double seconds = std::chrono::duration<double>(rig.log->arrivals.back().at - begun).count();
  bool ordered = true;
  for (std::size_t i = 0; i < rig.log->arrivals.size(); ++i) ordered &= rig.log->arrivals[i].seq == i;
  std::printf("%-34s frames=%d delivered=%zu drops=%llu in order=%s rate=%.0f frames/s\n", "throughput, null transport",
              n, rig.arrived(), static_cast<unsigned long long>(rig.stats().stream_drops.load()),
              all && ordered ? "yes" : "no", rig.arrived() / seconds);
}

void slow_transport(int n) {
  Rig rig(std::chrono::microseconds(2000), std::chrono::microseconds(5000));
  Writer w(rig.port, rig.token);
  auto next = Clock::now();
  // A finger goes down, moves at 1 kHz, and lifts; every 50th frame is a key (never shed).
  std::uint32_t keys = 0;
  for (int i = 0; i < n; ++i) {
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    if (i % 50 == 25) {
      w.send(static_cast<std::uint32_t>(i));
      ++keys;
    } else {
      w.send(static_cast<std::uint32_t>(i), true, i != n - 1);
    }
  }
  // The lift is never shed and reports keep their order, so once it has arrived every frame before it was either
  // delivered or shed. (The worker's perf record resets the session's drop counter each second, so it is not read.)
  const auto lift_arrived = [&] {
    std::lock_guard l(rig.log->lock);
    return !rig.log->arrivals.empty() && rig.log->arrivals.back().seq == static_cast<std::uint32_t>(n - 1);
  };
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!lift_arrived() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const bool lifted = lift_arrived();
  bool ordered = true;
  for (std::size_t i = 1; i < rig.log->arrivals.size(); ++i)
    ordered &= rig.log->arrivals[i].seq > rig.log->arrivals[i - 1].seq;
  std::printf("%-34s sent=%d delivered=%zu shed=%zu peak depth=%llu keys=%u in order=%s down and up kept=%s\n",
              "slow transport 2-5 ms, 1 kHz touch", n, rig.arrived(), static_cast<std::size_t>(n) - rig.arrived(),
              static_cast<unsigned long long>(rig.stats().queue_peak.load()), keys, ordered ? "yes" : "no",
              lifted && rig.log->arrivals.front().seq == 0 ? "yes" : "no");
}

// Queues n touch reports as the engine does, `burst` at a time every `period`, and gives each report's time from
// its queue_report to the transport.
std::vector<double> paced_send_report(Rig& rig, int n, int burst, std::chrono::microseconds period) {
  std::vector<Clock::time_point> sent(n);
  std::uint8_t report[11] = {1, 0};
  auto next = Clock::now();
  for (int i = 0; i < n; ++i) {
    if (i % burst == 0) {
      next += period;
      std::this_thread::sleep_until(next);
    }
    const std::uint32_t seq = static_cast<std::uint32_t>(i);
    std::memcpy(report + 2, &seq, 4);
    sent[i] = Clock::now();
    (void)queue_report(rig.state, 3, report);
  }
  rig.wait_for(n, std::chrono::seconds(10));
  std::vector<double> us;
  for (const auto& a : rig.log->arrivals)
    us.push_back(std::chrono::duration<double, std::micro>(a.at - sent[a.seq]).count());
  return us;
}

void engine_send_report(int n) {
  Rig rig;
  print_latency("send_report -> transport @1kHz", paced_send_report(rig, n, 1, std::chrono::milliseconds(1)));
}

// The worker's hop when each transfer takes 1 ms to be told finished: a key's three reports (a touch, a pen hover
// lifted, a touch) come together every 5 ms, and each report's time from its enqueue to the wire is measured, for a
// transport that blocks until the end and for one whose reports are started without waiting.
void completion_wakeup(int n, bool blocking) {
  auto log = std::make_shared<TimingTransport::Log>();
  Rig rig({}, {}, std::make_unique<WireTransport>(log, std::chrono::microseconds(1000), blocking));
  rig.log = log;
  print_latency(blocking ? "3-report bursts, blocking 1 ms send" : "3-report bursts, 1 ms send started",
                paced_send_report(rig, n, 3, std::chrono::milliseconds(5)));
}

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  int iterations = 5000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--iterations") iterations = std::max(10, std::atoi(argv[i + 1]));
  }
  stream_latency(iterations);
  stream_throughput(iterations * 20);
  slow_transport(iterations / 2);
  engine_send_report(iterations);
  completion_wakeup(iterations, true);
  completion_wakeup(iterations, false);
  return 0;
}
