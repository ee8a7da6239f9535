#pragma once
// A scripted capture backend for tests: the screen, the windows, the focus and the cursor are plain data; raw
// mouse records are injected and reach the window that holds the registration, on that window's own thread, the
// way the system would deliver them. Failures of single calls can be switched on, and what was done is recorded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovix/platform/mouse_capture.hpp"

namespace tovix::platform {

class FakeCaptureBackend final : public CaptureBackend {
 public:
  FakeCaptureBackend();
  ~FakeCaptureBackend() override;

  // The script. Set from the test's thread; the capture's threads read it under the backend's lock.
  void set_screen(ScreenRect screen);
  void set_client_rect(NativeWindow window, ScreenRect rect);
  void remove_window(NativeWindow window);
  void set_dpi(NativeWindow window, std::uint32_t dpi);
  void set_foreground(NativeWindow window);
  void set_cursor(ScreenPoint at);  // where the user put it; kept inside the clip, as the system does
  void set_window_class(NativeWindow window, std::string instance);
  // Another program lifts the clip.
  void lift_clip_externally();
  // Another program holds the pointer grabbed (its menu is open), or lets go.
  void set_grabbed_elsewhere(bool grabbed);
  void fail_clip(bool fail);
  void fail_cursor_pos(bool fail);
  void fail_register(bool fail);
  void fail_create_window(bool fail);
  // Called at the start of foreground_window, client_rect_on_screen, a raw window's register_mouse and run, with
  // that name, on the calling thread and outside the backend's lock: a test's way to act at the narrow moment a
  // capture thread is there. Set before the capture's threads run.
  void on_call(std::function<void(std::string_view call)> hook);

  // Hands `record` to the registered raw-input window; false when none is registered.
  bool inject(const RawMouse& record);
  // Blocks until every injected record has been handed to its window's callback (or `limit` passes).
  bool drained(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // What was done.
  std::optional<ScreenRect> clip() const;
  ClipHold clip_hold() const;  // how the clip in force holds the cursor
  ScreenPoint cursor() const;
  std::vector<ScreenPoint> warps() const;
  std::size_t clip_calls() const;
  std::size_t cursor_reads() const;
  std::size_t registrations() const;
  std::size_t removals() const;
  NativeWindow registered_window() const;  // the registration in force, 0 for none
  std::size_t live_raw_windows() const;

  Result<void> clip_cursor(const ScreenRect* rect, ClipHold hold) override;
  Result<ScreenRect> clip_in_force() override;
  HoldSeen hold_seen() override;
  Result<ScreenPoint> cursor_pos() override;
  Result<void> warp_cursor(ScreenPoint to) override;
  NativeWindow foreground_window() override;
  Result<ScreenRect> client_rect_on_screen(NativeWindow window) override;
  std::uint32_t dpi_for_window(NativeWindow window) override;
  Result<std::unique_ptr<RawInputWindow>> create_raw_input_window() override;
  Result<void> post_close(NativeWindow raw_window) override;
  Result<void> unregister_mouse(NativeWindow raw_window) override;
  bool pointer_grabbed_elsewhere() override;
  Result<NativeWindow> find_window_by_class_suffix(const std::string& suffix) override;

 private:
  class Window;
  friend class Window;

  void call_hook(std::string_view call);
  // A member read, or a flag set, under the lock: what a test's setters and counters do.
  template <class T>
  T locked(const T& member) const {
    std::lock_guard lock(lock_);
    return member;
  }
  void set_locked(bool& flag, bool value) {
    std::lock_guard lock(lock_);
    flag = value;
  }

  struct Mailbox {
    std::deque<RawMouse> records;
    bool closed = false;
  };

  mutable std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  ScreenRect screen_{0, 0, 1920, 1080};
  std::map<NativeWindow, ScreenRect> client_rects_;
  std::map<NativeWindow, std::uint32_t> dpis_;
  std::map<NativeWindow, std::string> classes_;
  NativeWindow foreground_ = 0;
  ScreenPoint cursor_{};
  std::optional<ScreenRect> clip_;
  ClipHold hold_ = ClipHold::visible;
  bool grabbed_elsewhere_ = false;
  std::vector<ScreenPoint> warps_;
  std::size_t clip_calls_ = 0;
  std::size_t cursor_reads_ = 0;
  bool fail_clip_ = false, fail_cursor_pos_ = false, fail_register_ = false, fail_create_ = false;
  std::map<NativeWindow, Mailbox> raw_windows_;
  NativeWindow next_raw_ = 0x7000;
  std::vector<NativeWindow> registered_;  // the registrations, the one in force last
  std::function<void(std::string_view)> hook_;
  std::size_t registrations_ = 0, removals_ = 0;
  std::size_t in_flight_ = 0;  // records taken from a mailbox whose callback has not returned yet
};

}  // namespace tovix::platform
