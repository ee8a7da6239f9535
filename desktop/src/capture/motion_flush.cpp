#include "capture/motion_flush.hpp"

#include <nlohmann/json.hpp>

#include "capture/clip_keeping.hpp"
#include "tovix/base/hop_stamps.hpp"

namespace tovix_lib::mapping_native_capture {

using namespace std::chrono_literals;

std::optional<capture::ScreenRect> capture_spec(tovix::platform::CaptureBackend& backend, CaptureState& state) {
  const NativeWindow window = state.mapping_hwnd.load();
  if (window == 0) return std::nullopt;
  auto client = backend.client_rect_on_screen(window);
  if (!client) return std::nullopt;
  const std::uint8_t mode = state.mode.load();
  if (mode == kConfined) {
    std::lock_guard lock(state.spec_lock);
    if (state.spec.has_clip)
      return capture::clip_on_screen({client->left, client->top}, state.spec.rect, backend.dpi_for_window(window));
  }
  if (mode == kConfined || mode == kRawMotion) return *client;
  return std::nullopt;
}

std::string_view hold_text(tovix::platform::HoldSeen seen) {
  using tovix::platform::HoldSeen;
  switch (seen) {
    case HoldSeen::clip:
      return "clip";
    case HoldSeen::window:
      return "window";
    case HoldSeen::unchecked:
      return "unchecked";
    case HoldSeen::none:
      break;
  }
  return "none";
}

void MotionFlush::refresh_clip(const std::atomic<bool>& stop) {
  const auto rect = capture_spec(backend_, state_);
  const bool ours = rect && this->ours();
  in_window_ = ours;
  capture::CaptureClip{backend_, state_.clip_lock, state_.clip_expected, kTarget}.check(
      rect, ours, capture::hold_of_mode(state_.mode.load()), stop, state_.reclips, "native-capture re-clip failed: ");
  // The hint says what holds the cursor: the phone's frame, the whole window, or nothing; on XWayland only once
  // the cursor was seen held (a lost event is told again at the next check).
  if (const auto seen = backend_.hold_seen(); seen != told_ && !stop.load()) {
    const nlohmann::ordered_json payload{{"hold", hold_text(seen)}};
    if (outputs_.emit_to("mapping", "tovix://mapping-native-hold", payload.dump())) told_ = seen;
  }
}

// Another program's pointer grab (its menu open) takes the user elsewhere just as the focus does.
bool MotionFlush::ours() {
  const NativeWindow window = state_.mapping_hwnd.load();
  return window != 0 && backend_.foreground_window() == window && !backend_.pointer_grabbed_elsewhere();
}

void MotionFlush::deliver() {
  if (state_.mode.load() != kRawMotion || !in_window_) {
    // "state1" has no raw input; the clip (put back by the clip check) keeps the cursor in, unread. A window that
    // is gone or lost the focus gets no motion: the mouse is the user's again.
    state_.pending_dx.exchange(0);
    state_.pending_dy.exchange(0);
    state_.pending_samples.exchange(0);
    return;
  }
  // Only while the mapping window has the focus: a cursor is never pulled back into a window the user left.
  if (const auto clip = state_.clip_expected.load())
    capture::recentre_cursor(backend_, *clip, state_.warps, [this] { return ours(); });
  const std::int64_t dx = state_.pending_dx.exchange(0), dy = state_.pending_dy.exchange(0);
  const std::uint64_t n = state_.pending_samples.exchange(0);
  if (dx == 0 && dy == 0 && n == 0) return;
  tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::motion_flushed);
  if (outputs_.engine_motion(double(dx), double(dy))) {
    state_.flush_emits.fetch_add(1);
    return;
  }
  const double stamp = outputs_.now_ms();
  ++seq_;
  nlohmann::ordered_json payload{{"seq", seq_},         {"dx", dx}, {"dy", dy}, {"samples", n}, {"source", "rawinput"},
                                 {"timestampMs", stamp}};
  if (outputs_.emit_to("mapping", "tovix://mapping-native-motion", payload.dump()))
    state_.flush_emits.fetch_add(1);
  else
    state_.emit_errors.fetch_add(1);
}

void flush_loop(tovix::platform::CaptureBackend& backend, CaptureState& state, CaptureOutputs& outputs,
                capture::TickWaiter& waiter, const std::atomic<bool>& stop) {
  waiter.begin_thread();
  MotionFlush flush(backend, state, outputs);
  capture::TickSchedule schedule(waiter.now());
  auto last_refresh = waiter.now();
  while (!stop.load()) {
    const auto period = capture::tick_period(capture::clamp_rate(state.flush_hz.load(), 30, 1000));
    if (auto deadline = schedule.step(waiter.now(), period)) waiter.wait_until(*deadline, stop);
    state.flush_ticks.fetch_add(1, std::memory_order_relaxed);
    if (const auto now = waiter.now(); now - last_refresh >= 50ms) {
      last_refresh = now;
      flush.refresh_clip(stop);
    }
    flush.deliver();
  }
}

}  // namespace tovix_lib::mapping_native_capture
