/*
 * Plays the cursor, its clip, the windows and raw mouse input in memory. A raw input window is
 * created, registered and then run, which blocks while delivering the records that inject queues,
 * until post_close ends it. The state sits behind one lock, and changed_ wakes both the running
 * window and a test waiting in drained. Some calls first run a hook outside the lock, so a test
 * can change the state at that very moment.
 */
#include "tovix/platform/fake/fake_mouse_capture.hpp"

#include <algorithm>

namespace tovix::platform {

namespace {

// Right and bottom are exclusive: in a rectangle from 0 to 100, 150 becomes 99. The max keeps the
// upper bound from falling below the lower one, which std::clamp does not allow; an empty
// rectangle gives its left or top edge.
ScreenPoint clamp_into(ScreenPoint p, const ScreenRect& r) {
  return {std::clamp(p.x, r.left, std::max(r.left, r.right - 1)),
          std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1))};
}

}  // namespace

class FakeCaptureBackend::Window final : public RawInputWindow {
 public:
  Window(FakeCaptureBackend& backend, NativeWindow handle) : backend_(backend), handle_(handle) {}
  // Takes the window out of the backend's books, so the backend must outlive it. The wake-up lets
  // drained look again now that this queue is gone.
  ~Window() override {
    std::lock_guard lock(backend_.lock_);
    backend_.raw_windows_.erase(handle_);
    std::erase(backend_.registered_, handle_);
    backend_.changed_.notify_all();
  }

  NativeWindow handle() const override { return handle_; }

  Result<void> register_mouse(const std::atomic<bool>& cancelled) override {
    backend_.call_hook("register_mouse");
    std::lock_guard lock(backend_.lock_);
    if (backend_.fail_register_) return fail("register_failed", "The parameter is incorrect. (0x80070057)");
    // Looked at after the hook, so a test can cancel from within the hook and see the registration
    // refused.
    if (cancelled.load()) return fail("cancelled", "the registration was cancelled");
    // Erasing first keeps a handle from being listed twice and moves a repeated registration to
    // the back, where inject looks.
    std::erase(backend_.registered_, handle_);
    backend_.registered_.push_back(handle_);
    ++backend_.registrations_;
    return {};
  }

  void run(const std::function<void(const RawMouse&)>& on_input) override {
    backend_.call_hook("run");
    std::unique_lock lock(backend_.lock_);
    while (true) {
      auto& box = backend_.raw_windows_[handle_];
      backend_.changed_.wait(lock, [&] { return box.closed || !box.records.empty(); });
      // Closing wins over waiting records: those still queued are never delivered.
      if (box.closed) return;
      const RawMouse record = box.records.front();
      box.records.pop_front();
      // Raised under the same lock as the pop, so drained cannot take an empty queue for finished
      // while on_input is still working.
      ++backend_.in_flight_;
      // on_input runs unlocked: it may call back into the backend, and inject can go on queueing
      // meanwhile.
      lock.unlock();
      on_input(record);
      lock.lock();
      --backend_.in_flight_;
      backend_.changed_.notify_all();
    }
  }

 private:
  FakeCaptureBackend& backend_;
  NativeWindow handle_;
};

FakeCaptureBackend::FakeCaptureBackend() = default;
FakeCaptureBackend::~FakeCaptureBackend() = default;

void FakeCaptureBackend::on_call(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(lock_);
  hook_ = std::move(hook);
}

// Copies the hook under the lock and calls it after releasing, so the hook can use the setters.
// Callers must not hold lock_ here.
void FakeCaptureBackend::call_hook(std::string_view call) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(lock_);
    hook = hook_;
  }
  if (hook) hook(call);
}

void FakeCaptureBackend::set_screen(ScreenRect screen) {
  std::lock_guard lock(lock_);
  screen_ = screen;
}
void FakeCaptureBackend::set_client_rect(NativeWindow window, ScreenRect rect) {
  std::lock_guard lock(lock_);
  client_rects_[window] = rect;
}
void FakeCaptureBackend::remove_window(NativeWindow window) {
  std::lock_guard lock(lock_);
  client_rects_.erase(window);
}
void FakeCaptureBackend::set_dpi(NativeWindow window, std::uint32_t dpi) {
  std::lock_guard lock(lock_);
  dpis_[window] = dpi;
}
void FakeCaptureBackend::set_foreground(NativeWindow window) {
  std::lock_guard lock(lock_);
  foreground_ = window;
}
void FakeCaptureBackend::set_cursor(ScreenPoint at) {
  std::lock_guard lock(lock_);
  cursor_ = clip_ ? clamp_into(at, *clip_) : at;
}
void FakeCaptureBackend::set_window_class(NativeWindow window, std::string instance) {
  std::lock_guard lock(lock_);
  classes_[window] = std::move(instance);
}
// Drops the clip without counting a clip call or touching hold_, so the code under test has to
// notice by asking.
void FakeCaptureBackend::lift_clip_externally() {
  std::lock_guard lock(lock_);
  clip_.reset();
}
void FakeCaptureBackend::fail_clip(bool fail) { set_locked(fail_clip_, fail); }
void FakeCaptureBackend::fail_cursor_pos(bool fail) { set_locked(fail_cursor_pos_, fail); }
void FakeCaptureBackend::fail_register(bool fail) { set_locked(fail_register_, fail); }
void FakeCaptureBackend::fail_create_window(bool fail) { set_locked(fail_create_, fail); }

// The latest registration gets the record: with windows 1 and 2 registered in that order it goes
// to 2, and to 1 again once 2 is unregistered. False means nobody is registered.
bool FakeCaptureBackend::inject(const RawMouse& record) {
  std::lock_guard lock(lock_);
  if (registered_.empty()) return false;
  raw_windows_[registered_.back()].records.push_back(record);
  changed_.notify_all();
  return true;
}

// Waits until no record is queued in an open window and none is being handled; false when the
// limit passes first. Closed windows are passed over, since their leftovers will not be delivered.
bool FakeCaptureBackend::drained(std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, limit, [&] {
    if (in_flight_ != 0) return false;
    return std::all_of(raw_windows_.begin(), raw_windows_.end(),
                       [](const auto& w) { return w.second.closed || w.second.records.empty(); });
  });
}

std::optional<ScreenRect> FakeCaptureBackend::clip() const { return locked(clip_); }
ScreenPoint FakeCaptureBackend::cursor() const { return locked(cursor_); }
std::vector<ScreenPoint> FakeCaptureBackend::warps() const { return locked(warps_); }
std::size_t FakeCaptureBackend::clip_calls() const { return locked(clip_calls_); }
std::size_t FakeCaptureBackend::registrations() const { return locked(registrations_); }
std::size_t FakeCaptureBackend::removals() const { return locked(removals_); }
NativeWindow FakeCaptureBackend::registered_window() const {
  std::lock_guard lock(lock_);
  return registered_.empty() ? 0 : registered_.back();
}
std::size_t FakeCaptureBackend::live_raw_windows() const {
  std::lock_guard lock(lock_);
  return raw_windows_.size();
}

Result<void> FakeCaptureBackend::clip_cursor(const ScreenRect* rect, ClipHold hold) {
  std::lock_guard lock(lock_);
  // Counted before the failure checks, so refused calls show up in clip_calls() too.
  ++clip_calls_;
  if (fail_clip_) return fail("clip_failed", "Access is denied. (0x80070005)");
  if (rect == nullptr) {
    clip_.reset();
    hold_ = ClipHold::visible;
  } else {
    // A refused hold leaves the earlier clip, hold and cursor as they were. A visible clip is
    // still granted while another program has the pointer.
    if (hold == ClipHold::held && grabbed_elsewhere_) return fail("grab_refused", "another program holds the pointer");
    clip_ = *rect;
    hold_ = hold;
    cursor_ = clamp_into(cursor_, *rect);
  }
  return {};
}

bool FakeCaptureBackend::pointer_grabbed_elsewhere() {
  std::lock_guard lock(lock_);
  // Our own held clip hides the other grab; a visible clip does not.
  return grabbed_elsewhere_ && !(clip_ && hold_ == ClipHold::held);
}

void FakeCaptureBackend::set_grabbed_elsewhere(bool grabbed) { set_locked(grabbed_elsewhere_, grabbed); }

ClipHold FakeCaptureBackend::clip_hold() const { return locked(hold_); }

Result<ScreenRect> FakeCaptureBackend::clip_in_force() {
  std::lock_guard lock(lock_);
  if (fail_clip_) return fail("clip_failed", "Access is denied. (0x80070005)");
  // Without a clip the whole screen is in force.
  return clip_.value_or(screen_);
}

HoldSeen FakeCaptureBackend::hold_seen() {
  std::lock_guard lock(lock_);
  return clip_ ? HoldSeen::clip : HoldSeen::none;
}

std::size_t FakeCaptureBackend::cursor_reads() const { return locked(cursor_reads_); }

Result<ScreenPoint> FakeCaptureBackend::cursor_pos() {
  std::lock_guard lock(lock_);
  ++cursor_reads_;
  if (fail_cursor_pos_) return fail("cursor_failed", "Access is denied. (0x80070005)");
  return cursor_;
}

Result<void> FakeCaptureBackend::warp_cursor(ScreenPoint to) {
  std::lock_guard lock(lock_);
  // Records the point asked for, while the cursor may end up elsewhere inside the clip.
  warps_.push_back(to);
  cursor_ = clip_ ? clamp_into(to, *clip_) : to;
  return {};
}

NativeWindow FakeCaptureBackend::foreground_window() {
  call_hook("foreground_window");
  std::lock_guard lock(lock_);
  return foreground_;
}

Result<ScreenRect> FakeCaptureBackend::client_rect_on_screen(NativeWindow window) {
  call_hook("client_rect_on_screen");
  std::lock_guard lock(lock_);
  auto found = client_rects_.find(window);
  if (found == client_rects_.end()) return fail("window_gone", "Invalid window handle. (0x80070578)");
  return found->second;
}

std::uint32_t FakeCaptureBackend::dpi_for_window(NativeWindow window) {
  std::lock_guard lock(lock_);
  auto found = dpis_.find(window);
  // 96 unless the test set another value.
  return found == dpis_.end() ? 96 : found->second;
}

Result<std::unique_ptr<RawInputWindow>> FakeCaptureBackend::create_raw_input_window() {
  std::lock_guard lock(lock_);
  if (fail_create_) return fail("create_window_failed", "Not enough memory resources. (0x80070008)");
  const NativeWindow handle = ++next_raw_;
  // Creates the empty queue, so the window counts as live and can be closed before it runs.
  raw_windows_[handle];
  return std::unique_ptr<RawInputWindow>(std::make_unique<Window>(*this, handle));
}

Result<void> FakeCaptureBackend::post_close(NativeWindow raw_window) {
  std::lock_guard lock(lock_);
  auto found = raw_windows_.find(raw_window);
  if (found == raw_windows_.end()) return fail("window_gone", "Invalid window handle. (0x80070578)");
  // The entry stays until the window object is destroyed; a second close before then also
  // succeeds.
  found->second.closed = true;
  changed_.notify_all();
  return {};
}

Result<void> FakeCaptureBackend::unregister_mouse(NativeWindow raw_window) {
  std::lock_guard lock(lock_);
  // Counts the call even when the handle was not registered, which is no error here.
  ++removals_;
  std::erase(registered_, raw_window);
  return {};
}

Result<NativeWindow> FakeCaptureBackend::find_window_by_class_suffix(const std::string& suffix) {
  std::lock_guard lock(lock_);
  // The length check comes first because the subtraction would wrap for a name shorter than the
  // suffix. An empty suffix matches the first window listed.
  for (const auto& [window, instance] : classes_)
    if (instance.size() >= suffix.size() &&
        instance.compare(instance.size() - suffix.size(), suffix.size(), suffix) == 0)
      return window;
  return fail("window_not_found", "no window of the class *" + suffix);
}

}  // namespace tovix::platform
