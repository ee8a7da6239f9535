#pragma once
// The mapping capture's flush thread "mapping-native-flush": at every tick (30 to 1000 a second) the motion summed
// since the last one goes to the engine while it runs, else to the mapping page; every 50 ms the clip is checked
// and put back, and in "state2" a cursor near an edge is brought back to the centre while the mapping window has
// the focus.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/capture_state.hpp"
#include "capture/tick_pacer.hpp"
#include "tovix/platform/mouse_capture.hpp"

namespace tovix_lib::mapping_native_capture {

// What holds the cursor, as the status and the page's event name it: "clip", "window", "unchecked" or "none".
std::string_view hold_text(tovix::platform::HoldSeen seen);

// The rectangle the cursor is confined to now, in screen pixels: the requested clip in "state1" (the whole client
// area without one), the whole client area in "state2"; none while off or without a window.
std::optional<capture::ScreenRect> capture_spec(tovix::platform::CaptureBackend& backend, CaptureState& state);

class MotionFlush {
 public:
  MotionFlush(tovix::platform::CaptureBackend& backend, CaptureState& state, CaptureOutputs& outputs)
      : backend_(backend), state_(state), outputs_(outputs) {}

  // The clip check, every 50 ms. It also decides whether motion goes on: a window that is gone (its client area
  // can no longer be read) or that lost the focus keeps neither the clip nor the mouse's motion until it is back.
  // Nothing is applied once `stop` is set: the capture was released. The page is told whenever what holds the
  // cursor changes ("tovix://mapping-native-hold").
  void refresh_clip(const std::atomic<bool>& stop);
  // One tick after its wait: the warp, then the motion taken and delivered.
  void deliver();
  std::uint32_t seq() const { return seq_; }

 private:
  // The mapping window exists and has the focus (never when there is no mapping window).
  bool ours();

  tovix::platform::CaptureBackend& backend_;
  CaptureState& state_;
  CaptureOutputs& outputs_;
  std::uint32_t seq_ = 0;
  std::optional<tovix::platform::HoldSeen> told_;  // what the page was last told holds the cursor
  bool in_window_ = true;  // as the last clip check found it; a start has just put the clip in place
};

// The thread's body; returns within one tick of `stop` being set.
void flush_loop(tovix::platform::CaptureBackend& backend, CaptureState& state, CaptureOutputs& outputs,
                capture::TickWaiter& waiter, const std::atomic<bool>& stop);

}  // namespace tovix_lib::mapping_native_capture
