#pragma once
// The mapping window's pointer events while the grab of a visible clip takes them from it (on XWayland, where
// only a grab holds the real cursor): handed on to its page, so that it keeps seeing the cursor and its clicks.

#include "capture/capture_state.hpp"
#include "tovix/platform/mouse_capture.hpp"

namespace tovix_lib::capture {

class PagePointerRelay final : public tovix::platform::HeldPointerRelay {
 public:
  PagePointerRelay(mapping_native_capture::CaptureState& state, mapping_native_capture::CaptureOutputs& outputs)
      : state_(state), outputs_(outputs) {}
  // Only the mapping window's, and only while its page can be handed the events.
  bool relays(tovix::platform::NativeWindow window) override;
  void relay(tovix::platform::NativeWindow window, const tovix::platform::HeldPointerEvent& event) override;

 private:
  mapping_native_capture::CaptureState& state_;
  mapping_native_capture::CaptureOutputs& outputs_;
};

// The page's event for what the grab took.
tovix::shell::PageMouseEvent page_mouse_event(const tovix::platform::HeldPointerEvent& event);

}  // namespace tovix_lib::capture
