/*
 * Passes pointer events taken by a grab on to the mapping window's page, translated into the
 * shell's own event type and only for the window currently held in the shared state.
 */
#include "capture/page_pointer_relay.hpp"

namespace tovix_lib::capture {

namespace {
constexpr const char* kMappingLabel = "mapping";
}

bool PagePointerRelay::relays(tovix::platform::NativeWindow window) {
  // Zero is refused first, or it would match a mapping_hwnd that is itself zero.
  return window != 0 && window == state_.mapping_hwnd.load() && outputs_.takes_mouse_events(kMappingLabel);
}

void PagePointerRelay::relay(tovix::platform::NativeWindow window, const tovix::platform::HeldPointerEvent& event) {
  // Checked again for each event, since mapping_hwnd can change after relays() answered.
  if (window != state_.mapping_hwnd.load()) return;
  (void)outputs_.send_mouse_event(kMappingLabel, page_mouse_event(event));  // one lost event is no harm
}

tovix::shell::PageMouseEvent page_mouse_event(const tovix::platform::HeldPointerEvent& event) {
  using Held = tovix::platform::HeldPointerEvent::Kind;
  using Page = tovix::shell::PageMouseEvent::Kind;
  tovix::shell::PageMouseEvent page;
  // Whatever is not a press, release or wheel goes out as a move.
  page.kind = event.kind == Held::press     ? Page::press
              : event.kind == Held::release ? Page::release
              : event.kind == Held::wheel   ? Page::wheel
                                            : Page::move;
  page.x = event.at.x;
  page.y = event.at.y;
  page.button = event.button;
  page.wheel_x = event.wheel_x;
  page.wheel_y = event.wheel_y;
  page.buttons = event.buttons;
  page.modifiers = event.modifiers;
  return page;
}

}  // namespace tovix_lib::capture
