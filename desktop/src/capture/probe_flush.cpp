// The probe's flush thread "native-probe-flush": ticks at the run's rate (up to 8000 Hz), keeps the cursor in the
// probe window, sends the summed motion to the probe page timing each emission, and writes a heartbeat with the
// rates of the last two seconds.

#include <nlohmann/json.hpp>

#include "capture/clip_keeping.hpp"
#include "capture/native_capture_probe.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib::native_capture_probe {

using namespace std::chrono_literals;

namespace {

// A failed exchange reloads seen, so the loop ends once the value is stored or a larger one is
// there. With a maximum of 40 and a value of 55, another thread's 60 makes the exchange fail, and
// 55 is given up.
void raise_max(std::atomic<std::uint64_t>& max, std::uint64_t value) {
  std::uint64_t seen = max.load();
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

// The heartbeat window's numbers.
struct Window {
  // Plain numbers, not atomics: they live in flush_loop and only its thread touches them.
  std::uint64_t ticks = 0, emits = 0, us_sum = 0, us_max = 0;
};

}  // namespace

bool ProbeCapture::ours() {
  // Loaded once, so that both tests below judge the same handle. Zero is ruled out because the
  // foreground may be zero as well.
  const NativeWindow window = state_.probe_hwnd.load();
  return window != 0 && backend_.foreground_window() == window;
}

void ProbeCapture::check_clip(const std::atomic<bool>& stop) {
  const auto rect = probe_spec();
  // Without a rectangle to keep, the focus is not asked for at all.
  const bool ours = rect && this->ours();
  clip().check(rect, ours, capture::hold_of_mode(state_.mode.load()), stop, state_.reclips, "probe re-clip failed: ");
}

void ProbeCapture::flush_loop(const std::shared_ptr<std::atomic<bool>>& stop, std::uint32_t rate) {
  waiter_.begin_thread();
  const auto period = capture::tick_period(rate);
  const auto t0 = waiter_.now();
  capture::TickSchedule schedule(t0 + period);
  auto last_clip_check = t0, last_heartbeat = t0;
  std::uint32_t seq = 0;
  Window window;
  while (!stop->load()) {
    // A stop during the wait is noticed only at the head of the loop, so this tick's body still
    // runs; the clip check is therefore handed the flag itself.
    if (auto deadline = schedule.step(waiter_.now(), period)) waiter_.wait_until(*deadline, *stop);
    state_.flush_ticks.fetch_add(1);
    // Checked by time, not on each tick: at 1000 Hz this is about every 50th one.
    if (const auto now = waiter_.now(); now - last_clip_check >= 50ms) {
      last_clip_check = now;
      check_clip(*stop);
    }
    // Only while the probe window has the focus: a cursor is never pulled back into a window the user left.
    if (state_.mode.load() == mapping_native_capture::kRawMotion) {
      if (const auto clip = state_.clip_expected.load())
        capture::recentre_cursor(backend_, *clip, state_.warps, [this] { return ours(); });
    }
    // Each exchange takes the sum and clears it in one step, so motion added meanwhile is kept for
    // the next tick.
    const std::int64_t dx = state_.pending_dx.exchange(0), dy = state_.pending_dy.exchange(0);
    const std::uint64_t n = state_.pending_samples.exchange(0);
    ++window.ticks;
    // The sample count matters too: motions of +3 and -3 sum to zero but are still reported.
    if (dx == 0 && dy == 0 && n == 0) continue;
    ++seq;
    if (state_.emit_enabled.load()) {
      nlohmann::ordered_json payload{{"seq", seq},
                                     {"dx", dx},
                                     {"dy", dy},
                                     {"samples", n},
                                     {"emitTsMs", outputs_.now_ms()},
                                     {"wmInputTotal", state_.wm_input_total.load()},
                                     {"absDropped", state_.abs_samples_dropped.load()},
                                     {"warps", state_.warps.load()}};
      // The measured time covers turning the payload into text and sending it, but not building it
      // above.
      const auto began = waiter_.now();
      const bool sent = outputs_.emit_to("native-probe", "tovix://native-probe-motion", payload.dump()).has_value();
      const std::uint64_t us = tovix::elapsed_micros(began, waiter_.now());
      state_.emit_us_total.fetch_add(us);
      raise_max(state_.emit_us_max, us);
      // Counts tries, failed ones included, to match us_sum, which holds their time as well.
      ++window.emits;
      window.us_sum += us;
      window.us_max = std::max(window.us_max, us);
      (sent ? state_.flush_emits : state_.emit_errors).fetch_add(1);
    }
    if (const auto now = waiter_.now(); now - last_heartbeat >= 2s) {
      // Divides by the time really passed: 2100 ticks in 2.1 s give 1000 Hz.
      const double seconds = std::chrono::duration<double>(now - last_heartbeat).count();
      tovix::log::emit(kTarget, tovix::log::Level::info, "probe flush heartbeat",
                       {{"t_s", std::chrono::duration<double>(now - t0).count()},
                        {"emits", window.emits},
                        {"emit_us_avg", window.emits == 0 ? 0 : window.us_sum / window.emits},
                        {"emit_us_max", window.us_max},
                        {"tick_hz", double(window.ticks) / seconds}});
      last_heartbeat = now;
      window = {};
    }
  }
}

}  // namespace tovix_lib::native_capture_probe
