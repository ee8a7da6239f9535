#pragma once
// The native window of a shell window, for the capture to confine the cursor to and to compare with the focus.
// The browser host shows each window as a Chromium app window launched from a page of this run's own
// (tovix::shell::window_class_suffix), and Chromium names the window's class after that page; so the class tells
// the window of each label, and only this run's.

#include "tovix/platform/mouse_capture.hpp"
#include "tovix/shell/window.hpp"

namespace tovix_lib {

// The class instance suffix of the window labelled `label`.
std::string native_window_class_suffix(std::string_view label);

// Fails with the backend's text when the window has no native window (host `none`, no display).
tovix::Result<tovix::platform::NativeWindow> native_window_of(tovix::platform::CaptureBackend& backend,
                                                              const tovix::shell::Window& window);

}  // namespace tovix_lib
