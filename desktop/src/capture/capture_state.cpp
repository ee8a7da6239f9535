/*
 * Holds the operations on the state that the capture's threads share. A worker reports its
 * registration once through tell_registered while a start blocks in wait_registered; either may
 * come first, because the outcome is kept.
 */
#include "capture/capture_state.hpp"

namespace tovix_lib::mapping_native_capture {

const char* mode_text(std::uint8_t mode) {
  switch (mode) {
    case kConfined:
      return "state1";
    case kRawMotion:
      return "state2";
    default:
      return "off";
  }
}

void AtomicRect::store(const capture::ScreenRect& r) {
  left = r.left;
  top = r.top;
  right = r.right;
  bottom = r.bottom;
}

std::optional<capture::ScreenRect> AtomicRect::load() const {
  // Each side is read once, so the area test and the result use the same values.
  const std::int64_t l = left, t = top, r = right, b = bottom;
  if (!(r > l && b > t)) return std::nullopt;
  return capture::ScreenRect{std::int32_t(l), std::int32_t(t), std::int32_t(r), std::int32_t(b)};
}

void RawWorker::tell_registered(tovix::Result<void> outcome) {
  {
    std::lock_guard lock(outcome_lock_);
    // The first outcome stands; later ones are ignored.
    if (outcome_) return;
    outcome_ = std::move(outcome);
  }
  outcome_told_.notify_all();
}

tovix::Result<void> RawWorker::wait_registered(std::chrono::milliseconds deadline) {
  std::unique_lock lock(outcome_lock_);
  if (!outcome_told_.wait_for(lock, deadline, [&] { return outcome_.has_value(); }))
    return tovix::fail("timeout", "the raw input did not start within " + std::to_string(deadline.count()) + " ms");
  // Copied, not moved out, so a later wait gets it too.
  return *outcome_;
}

void CaptureState::reset_counters() {
  // The mode, the clip, the generations and flush_ticks are left alone.
  for (auto* counter : {&wm_input_total, &rel_samples, &abs_samples_dropped, &flush_emits, &emit_errors, &warps,
                        &reclips, &pending_samples})
    counter->store(0);
  pending_dx = 0;
  pending_dy = 0;
}

}  // namespace tovix_lib::mapping_native_capture
