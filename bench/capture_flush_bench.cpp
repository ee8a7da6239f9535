// The mapping capture's flush loop on the machine's clock: how close to the asked rate it ticks, how late each
// tick wakes, and how much of a core its thread costs; then the path of one raw mouse record to the engine's
// motion input over the scripted backend.
//
// Both ways a user runs it: first with the rights the bench was started with (real-time priority when it runs as
// root or with CAP_SYS_NICE), then as an ordinary user, which the bench becomes by giving its rights up for good
// (user "nobody", no capabilities, no real-time limit). Each line says which priority the flush thread got, the
// early-wake margin its waiter settled on, and the CPU it used by getrusage: of the flush thread itself and of the
// whole process (whose other threads sleep meanwhile).
//
//   capture_flush_bench                 10 s at 500 Hz and 10 s at 1000 Hz each way, then 2000 raw records
//   capture_flush_bench --iterations N  N ticks per rate and N raw records (the smoke run)

#include <sched.h>
#include <sys/resource.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/mapping_native_capture.hpp"
#include "capture/motion_flush.hpp"
#include "capture/tick_pacer.hpp"
#include "tovix/platform/fake/fake_mouse_capture.hpp"

namespace {

using namespace tovix_lib;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr tovix::platform::NativeWindow kWindow = 0x101;

double cpu_seconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// The real waiter, noting how late each wait returned; on request the flush thread also takes its own CPU account
// (getrusage of the thread) and the margin its waiter has settled on.
class MeasuringWaiter final : public capture::TickWaiter {
 public:
  void begin_thread() override {
    inner_.begin_thread();
    real_time = ::sched_getscheduler(0) == SCHED_FIFO;
    ::getrusage(RUSAGE_THREAD, &thread_start_);
  }
  capture::TimePoint now() const override { return inner_.now(); }
  void wait_until(capture::TimePoint deadline, const std::atomic<bool>& stop) override {
    inner_.wait_until(deadline, stop);
    lateness_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - deadline).count());
    if (account_asked_.load(std::memory_order_acquire) && !account_taken_.load(std::memory_order_relaxed)) {
      ::getrusage(RUSAGE_THREAD, &thread_now_);
      margin_ = capture::PreciseWaiter::margin();
      account_taken_.store(true, std::memory_order_release);
    }
  }
  // Asks the flush thread for its account and waits for it (the thread answers after its next wait).
  bool take_account() {
    account_asked_.store(true, std::memory_order_release);
    const auto limit = Clock::now() + 2s;
    while (!account_taken_.load(std::memory_order_acquire))
      if (Clock::now() > limit)
        return false;
      else
        std::this_thread::sleep_for(100us);
    return true;
  }
  // Seconds the flush thread ran on a CPU until its account, user and system time together.
  double thread_cpu_s() const { return cpu_seconds(thread_now_) - cpu_seconds(thread_start_); }
  std::chrono::nanoseconds margin() const { return margin_; }
  std::vector<double> lateness_us;
  std::atomic<bool> real_time{false};

 private:
  capture::PreciseWaiter inner_;
  rusage thread_start_{}, thread_now_{};
  std::chrono::nanoseconds margin_{};
  std::atomic<bool> account_asked_{false}, account_taken_{false};
};

class QuietOutputs final : public mapping_native_capture::CaptureOutputs {
 public:
  tovix::Result<void> emit_to(std::string_view, std::string_view, std::string) override { return {}; }
  bool engine_motion(double, double) override {
    if (auto sent = injected_at.exchange(Clock::time_point{}); sent != Clock::time_point{}) {
      std::lock_guard lock(lock_);
      latency_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    return true;
  }
  double now_ms() override { return 0; }
  std::atomic<Clock::time_point> injected_at{};
  std::vector<double> latency_us;
  std::mutex lock_;  // guards latency_us while the flush runs
};

bool run_rate(const char* as, std::uint32_t hz, std::size_t ticks) {
  tovix::platform::FakeCaptureBackend backend;
  backend.set_client_rect(kWindow, {0, 0, 1000, 1000});
  backend.set_foreground(kWindow);
  backend.set_cursor({500, 500});
  mapping_native_capture::CaptureState state;
  state.mapping_hwnd = kWindow;
  state.mode = mapping_native_capture::kRawMotion;
  state.active = true;
  state.flush_hz = hz;
  QuietOutputs outputs;
  MeasuringWaiter waiter;
  waiter.lateness_us.reserve(ticks + 16);
  std::atomic<bool> stop{false};
  rusage process_start{}, process_now{};
  ::getrusage(RUSAGE_SELF, &process_start);
  const auto began = Clock::now();
  std::thread flush([&] { mapping_native_capture::flush_loop(backend, state, outputs, waiter, stop); });
  std::this_thread::sleep_for(std::chrono::nanoseconds(capture::tick_period(hz)) * ticks);
  const bool accounted = waiter.take_account();
  const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
  ::getrusage(RUSAGE_SELF, &process_now);
  const std::size_t done = state.flush_ticks.load();
  const std::size_t waits = waiter.lateness_us.size();  // read before the stop cuts a wait short
  stop = true;
  flush.join();
  if (!accounted) {
    std::printf("%s: the flush thread gave no account within 2 s\n", as);
    return false;
  }
  std::vector<double> lateness(waiter.lateness_us.begin(),
                               waiter.lateness_us.begin() + std::ptrdiff_t(std::min(waits, done)));
  const double achieved = double(done) / elapsed;
  const double error_pct = (achieved - hz) / hz * 100;
  const double thread_pct = waiter.thread_cpu_s() / elapsed * 100;
  const double process_pct = (cpu_seconds(process_now) - cpu_seconds(process_start)) / elapsed * 100;
  std::printf("%s, flush thread %s: flush %4u Hz: %zu ticks (%zu after a wait) in %.3f s, achieved %.2f Hz "
              "(%+.3f %%), lateness of a wait median %.1f us p99 %.1f us max %.1f us, wake margin %.1f us, "
              "cpu (getrusage) thread %.2f %% process %.2f %% of a core\n",
              as, waiter.real_time ? "real-time" : "ordinary", hz, done, waits, elapsed, achieved, error_pct,
              percentile(lateness, 0.5), percentile(lateness, 0.99),
              lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end()),
              double(waiter.margin().count()) / 1e3, thread_pct, process_pct);
  return done > 0;
}

bool run_raw_path(std::size_t records) {
  tovix::platform::FakeCaptureBackend backend;
  backend.set_client_rect(kWindow, {0, 0, 1000, 1000});
  backend.set_foreground(kWindow);
  backend.set_cursor({500, 500});
  QuietOutputs outputs;
  capture::PreciseWaiter waiter;
  mapping_native_capture::NativeCapture capture(backend, outputs, waiter);
  if (!capture.start(
          {.mode = mapping_native_capture::kRawMotion, .clip = std::nullopt, .flush_hz = 1000, .window = kWindow}))
    return false;
  const auto limit = Clock::now() + 5s;
  while (backend.registered_window() == 0 && Clock::now() < limit) std::this_thread::sleep_for(1ms);
  // One record per ~2.3 ms, so that records fall at every phase of the 1 ms tick.
  for (std::size_t i = 0; i < records; ++i) {
    outputs.injected_at = Clock::now();
    backend.inject({0, 0, 0, 1, 0});
    std::this_thread::sleep_for(2300us);
  }
  capture.stop();
  std::lock_guard lock(outputs.lock_);
  std::printf("raw record -> pending sum -> engine motion input at 1000 Hz: %zu records, median %.1f us p99 %.1f us\n",
              outputs.latency_us.size(), percentile(outputs.latency_us, 0.5), percentile(outputs.latency_us, 0.99));
  return !outputs.latency_us.empty();
}

}  // namespace

// Gives up real-time rights for good: as root the bench becomes "nobody" (which drops every capability), and the
// real-time limit goes to 0 either way.
bool become_ordinary_user() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
  if (::geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      return false;
  }
  const sched_param lowest{::sched_get_priority_min(SCHED_FIFO)};
  return ::sched_setscheduler(0, SCHED_FIFO, &lowest) != 0;  // refused now, as for any ordinary user
}

int main(int argc, char** argv) {
  std::size_t iterations = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::stoul(argv[i + 1]);
  const auto ticks = [&](std::uint32_t hz) { return iterations != 0 ? iterations : std::size_t(hz) * 10; };
  bool ok = true;
  for (std::uint32_t hz : {500u, 1000u}) ok &= run_rate("as started", hz, ticks(hz));
  ok &= run_raw_path(iterations != 0 ? iterations : 2000);
  if (!become_ordinary_user()) {
    std::printf("could not give up real-time rights; no ordinary-user figures\n");
    return 1;
  }
  for (std::uint32_t hz : {500u, 1000u}) ok &= run_rate("as an ordinary user", hz, ticks(hz));
  return ok ? 0 : 1;
}
