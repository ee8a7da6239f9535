/*
 * Holds the cursor in a wanted rectangle for a capture and restores that hold through repeated
 * checks. CaptureClip's apply and lift set and clear the clip directly, while check goes through
 * keep_clip to reapply_clip, which calls the backend only when the clip is not already held. All
 * three run under one lock and share the expected rectangle, which tells a lost clip from a moved
 * one. recentre_cursor stands apart from them and takes no lock.
 */
#include "capture/clip_keeping.hpp"

#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"

namespace tovix_lib::capture {

ClipHold hold_of_mode(std::uint8_t mode) {
  return mode == mapping_native_capture::kRawMotion ? ClipHold::held : ClipHold::visible;
}

void reapply_clip(tovix::platform::CaptureBackend& backend, const ScreenRect& rect, ClipHold hold,
                  const std::optional<ScreenRect>& previous, std::atomic<std::uint64_t>& reclips, const char* target,
                  std::string_view failure_prefix) {
  if (backend.clip_holds(rect, hold)) return;
  // Counted before the backend is asked, so a refused clip counts too. An empty `previous`, as
  // after a lift, does not count.
  if (previous && *previous == rect) reclips.fetch_add(1);
  if (auto applied = backend.clip_cursor(&rect, hold); !applied)
    tovix::log::emit(target, tovix::log::Level::warn, std::string(failure_prefix) + applied.error().message, {});
}

void keep_clip(tovix::platform::CaptureBackend& backend, const ScreenRect& rect, ClipHold hold,
               const std::optional<ScreenRect>& previous, bool ours, std::atomic<std::uint64_t>& reclips,
               const char* target, std::string_view failure_prefix) {
  if (!ours) {
    // Asked first, so a clip in force that is not the one wanted here is left alone.
    if (backend.clip_holds(rect, hold)) (void)backend.clip_cursor(nullptr, ClipHold::visible);
    return;
  }
  reapply_clip(backend, rect, hold, previous, reclips, target, failure_prefix);
  if (hold != ClipHold::visible) return;
  // Held in the whole window only (XWayland's grab), the cursor goes where the user moves it there: a warp would
  // move X's pointer away from the real one.
  if (auto in_force = backend.clip_in_force(); in_force && *in_force != rect && backend.clip_holds(rect, hold)) return;
  if (auto at = backend.cursor_pos(); at && !contains(rect, *at)) (void)backend.warp_cursor(nearest_inside(rect, *at));
}

tovix::Result<void> CaptureClip::apply(const ScreenRect& rect, ClipHold hold) {
  std::lock_guard held(lock);
  // Stored even when the backend then refuses, so a caller that gives up has to lift to clear it.
  expected.store(rect);
  return backend.clip_cursor(&rect, hold);
}

void CaptureClip::lift(std::string_view failure_prefix) {
  std::lock_guard held(lock);
  if (auto lifted = backend.clip_cursor(nullptr, ClipHold::visible); !lifted)
    tovix::log::emit(target, tovix::log::Level::warn, std::string(failure_prefix) + lifted.error().message, {});
  expected.clear();
}

void CaptureClip::check(const std::optional<ScreenRect>& rect, bool ours, ClipHold hold, const std::atomic<bool>& stop,
                        std::atomic<std::uint64_t>& reclips, std::string_view failure_prefix) {
  std::lock_guard held(lock);
  if (stop.load()) return;  // released meanwhile: its clip stays lifted
  // Read before the store below replaces it: keep_clip compares the old rectangle with the new
  // one.
  const auto previous = expected.load();
  if (!rect) {
    if (previous && backend.clip_holds(*previous, hold)) (void)backend.clip_cursor(nullptr, ClipHold::visible);
    return;
  }
  expected.store(*rect);
  keep_clip(backend, *rect, hold, previous, ours, reclips, target, failure_prefix);
}

void recentre_cursor(tovix::platform::CaptureBackend& backend, const ScreenRect& clip,
                     std::atomic<std::uint64_t>& warps, const std::function<bool()>& allowed) {
  auto at = backend.cursor_pos();
  if (!at) return;
  if (const auto centre = recentre_target(clip, *at); centre && (!allowed || allowed())) {
    warps.fetch_add(1);
    (void)backend.warp_cursor(*centre);  // a failure is ignored; the warp was counted
  }
}

}  // namespace tovix_lib::capture
