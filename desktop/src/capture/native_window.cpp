/*
 * Finds a shell window's native window by turning its label into a window class suffix and asking
 * the capture backend for the window that has it.
 */
#include "capture/native_window.hpp"

#include "tovix/shell/window_host.hpp"

namespace tovix_lib {

std::string native_window_class_suffix(std::string_view label) { return tovix::shell::window_class_suffix(label); }

tovix::Result<tovix::platform::NativeWindow> native_window_of(tovix::platform::CaptureBackend& backend,
                                                              const tovix::shell::Window& window) {
  return backend.find_window_by_class_suffix(native_window_class_suffix(window.label()));
}

}  // namespace tovix_lib
