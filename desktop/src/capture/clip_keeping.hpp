#pragma once
// The flush threads' care of the cursor, the same for the mapping capture and the probe: the clip checked and put
// back when something lifted it, and a cursor near an edge brought back to the centre.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "capture/capture_state.hpp"

namespace tovix_lib::capture {

using tovix::platform::ClipHold;

// How a capture in `mode` holds the cursor: hidden and grabbed while it reads raw motion ("state2"), else visible.
ClipHold hold_of_mode(std::uint8_t mode);

// `rect` is the clip wanted now, `previous` the one wanted at the last check. When the clip in force differs, it
// is applied again; that counts as a re-clip only when the same rectangle was lost (not after a move). A failure is
// logged under `target` as `failure_prefix` + the system's text.
void reapply_clip(tovix::platform::CaptureBackend& backend, const ScreenRect& rect, ClipHold hold,
                  const std::optional<ScreenRect>& previous, std::atomic<std::uint64_t>& reclips, const char* target,
                  std::string_view failure_prefix);

// The clip check of a flush thread: while the window is `ours` (has the focus) the clip is kept as reapply_clip
// does, and a visible cursor found outside it is brought back in (an absolute pointer, a tablet or a virtual
// machine's, jumps past the barriers that hold a mouse); while another window has it, a clip of ours still in
// force is lifted. (Windows drops a clip when another window becomes active; X keeps pointer barriers, which would
// hold the cursor inside a window the user left.)
void keep_clip(tovix::platform::CaptureBackend& backend, const ScreenRect& rect, ClipHold hold,
               const std::optional<ScreenRect>& previous, bool ours, std::atomic<std::uint64_t>& reclips,
               const char* target, std::string_view failure_prefix);

// A capture's clip, the same for the mapping capture and the probe: the clip it last asked for (`expected`) and
// the lock under which it is applied and lifted (a release lifts it under the lock after setting the run's stop
// flag, so a flush thread of that run cannot put it back).
struct CaptureClip {
  tovix::platform::CaptureBackend& backend;
  std::mutex& lock;
  mapping_native_capture::AtomicRect& expected;
  const char* target;  // the log target of the lines below

  // Asks for `rect`, held as `hold` says; the system's error when it refuses.
  tovix::Result<void> apply(const ScreenRect& rect, ClipHold hold);
  // Lifts the clip and forgets the one asked for; a failure is logged as `failure_prefix` + the system's text.
  void lift(std::string_view failure_prefix);
  // A flush thread's check every 50 ms: nothing once `stop` is set; without `rect` (the window is gone) a clip of
  // ours still in force is lifted, as it outlives its window, and the expected one is kept for the window's
  // return; else the clip is kept as keep_clip does.
  void check(const std::optional<ScreenRect>& rect, bool ours, ClipHold hold, const std::atomic<bool>& stop,
             std::atomic<std::uint64_t>& reclips, std::string_view failure_prefix);
};

// Warps a cursor within the margin of an edge of `clip` to its centre, counting it in `warps`; with `allowed`, only
// when it says so (asked only then, as it may cost a call to the system).
void recentre_cursor(tovix::platform::CaptureBackend& backend, const ScreenRect& clip,
                     std::atomic<std::uint64_t>& warps, const std::function<bool()>& allowed = {});

}  // namespace tovix_lib::capture
