#pragma once
// The pointer grab that holds a visible cursor on XWayland: confined to a window, on a display connection and a
// thread of its own, which hands the window's pointer events (the grab takes them from it) to a HeldPointerRelay.

#include <memory>
#include <string>

#include "tovix/platform/mouse_capture.hpp"

namespace tovix::platform {

class X11PointerRelay {
 public:
  // Grabs the pointer in `window`, confined to it. Fails with "grab_refused" when another client holds a grab,
  // "clip_failed" otherwise.
  static Result<std::unique_ptr<X11PointerRelay>> start(const std::string& display_name, NativeWindow window,
                                                        HeldPointerRelay& relay);
  ~X11PointerRelay();  // lets the grab go and waits for the thread
  X11PointerRelay(const X11PointerRelay&) = delete;
  X11PointerRelay& operator=(const X11PointerRelay&) = delete;

  NativeWindow window() const;

  struct Impl;

 private:
  explicit X11PointerRelay(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovix::platform
