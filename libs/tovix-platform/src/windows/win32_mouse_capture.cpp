// The capture on the Windows calls it was designed on: raw mouse input to a message-only window on the reading
// thread, ClipCursor for the clip, the cursor's position and the windows' areas as the system gives them.

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tovix/platform/mouse_capture.hpp"

namespace tovix::platform {

namespace {

constexpr const wchar_t* kWindowClass = L"TovixNatCapt";
// The HID usage page and usage by which a raw input registration selects mice.
constexpr USHORT kGenericDesktop = 1, kMouse = 2;

std::unexpected<Error> system_failure(std::string code, std::string_view what) {
  return fail_os(std::move(code), std::error_code(static_cast<int>(GetLastError()), std::system_category()), what);
}

HWND hwnd_of(NativeWindow window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
NativeWindow native_of(HWND window) { return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(window)); }

ScreenRect screen_rect_of(const RECT& r) { return ScreenRect{r.left, r.top, r.right, r.bottom}; }

// The process's mouse registration, to `target` (RIDEV_INPUTSINK | RIDEV_NOLEGACY), or removed.
bool register_raw_mouse(HWND target) {
  // Windows keeps one registration per device class for the whole process, so a new target
  // replaces the old one. The input sink flag delivers samples while another program is in front,
  // and needs a target; removal requires a null one. The no-legacy flag stops the ordinary mouse
  // messages to this process's windows.
  RAWINPUTDEVICE device{kGenericDesktop, kMouse,
                        static_cast<DWORD>(target != nullptr ? RIDEV_INPUTSINK | RIDEV_NOLEGACY : RIDEV_REMOVE),
                        target};
  return RegisterRawInputDevices(&device, 1, sizeof(device));
}

class Win32Backend;

// Create, run and destroy this on one thread: Windows queues a window's messages to the thread
// that created it and lets no other thread destroy it. The backend is held by reference and must
// outlive the window.
class Win32RawWindow final : public RawInputWindow {
 public:
  Win32RawWindow(Win32Backend& backend, HWND window) : backend_(backend), window_(window) {}
  ~Win32RawWindow() override;

  NativeWindow handle() const override { return native_of(window_); }
  Result<void> register_mouse(const std::atomic<bool>& cancelled) override;
  void run(const std::function<void(const RawMouse&)>& on_input) override;

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  Win32Backend& backend_;
  HWND window_;
  // Borrowed from run()'s caller and set only while run() is active; the window procedure drops
  // samples when it is null.
  const std::function<void(const RawMouse&)>* on_input_ = nullptr;
};

class Win32Backend final : public CaptureBackend {
 public:
  // The system call comes first and clip_ follows only on success, so a failed call leaves the
  // last successful request on record for hold_seen(). The hold kind makes no difference here.
  Result<void> clip_cursor(const ScreenRect* rect, ClipHold) override {
    if (rect == nullptr) {
      if (!ClipCursor(nullptr)) return system_failure("clip_failed", "ClipCursor");
      std::lock_guard lock(clip_lock_);
      clip_.reset();
      return {};
    }
    const RECT r{rect->left, rect->top, rect->right, rect->bottom};
    if (!ClipCursor(&r)) return system_failure("clip_failed", "ClipCursor");
    std::lock_guard lock(clip_lock_);
    clip_ = *rect;
    return {};
  }

  Result<ScreenRect> clip_in_force() override {
    RECT r{};
    if (!GetClipCursor(&r)) return system_failure("clip_unknown", "GetClipCursor");
    return screen_rect_of(r);
  }

  // The system holds a clip it took; another program (or the system, at a change of desktop) may have replaced it.
  HoldSeen hold_seen() override {
    std::optional<ScreenRect> asked;
    {
      std::lock_guard lock(clip_lock_);
      asked = clip_;
    }
    // With nothing asked for there is nothing to compare: GetClipCursor gives a rectangle even
    // when no clip is set, so it alone cannot tell a hold from a free cursor.
    if (!asked) return HoldSeen::none;
    auto in_force = clip_in_force();
    return in_force && *in_force == *asked ? HoldSeen::clip : HoldSeen::none;
  }

  Result<ScreenPoint> cursor_pos() override {
    POINT at{};
    if (!GetCursorPos(&at)) return system_failure("cursor_unknown", "GetCursorPos");
    return ScreenPoint{at.x, at.y};
  }

  Result<void> warp_cursor(ScreenPoint to) override {
    if (!SetCursorPos(to.x, to.y)) return system_failure("warp_failed", "SetCursorPos");
    return {};
  }

  NativeWindow foreground_window() override { return native_of(GetForegroundWindow()); }

  Result<ScreenRect> client_rect_on_screen(NativeWindow window) override {
    RECT client{};
    if (!GetClientRect(hwnd_of(window), &client)) return system_failure("window_gone", "GetClientRect");
    POINT corner{0, 0};
    if (!ClientToScreen(hwnd_of(window), &corner)) return system_failure("window_gone", "ClientToScreen");
    // A client rectangle starts at 0,0, so its right and bottom are the width and height. A corner
    // at 100,120 with a client area of 300 by 180 gives 100,120,400,300.
    return ScreenRect{corner.x, corner.y, corner.x + client.right, corner.y + client.bottom};
  }

  std::uint32_t dpi_for_window(NativeWindow window) override { return GetDpiForWindow(hwnd_of(window)); }

  Result<std::unique_ptr<RawInputWindow>> create_raw_input_window() override {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    if (module == nullptr) return system_failure("create_window_failed", "GetModuleHandleW");
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Win32RawWindow::procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = kWindowClass;
    (void)RegisterClassW(&window_class);  // a later window finds the class there already
    // A message-only window is never shown and receives no broadcasts. Its messages go to the
    // calling thread, which must therefore be the one that later calls run().
    const HWND window = CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module,
                                        nullptr);
    if (window == nullptr) return system_failure("create_window_failed", "CreateWindowExW");
    return std::unique_ptr<RawInputWindow>(std::make_unique<Win32RawWindow>(*this, window));
  }

  // Posting works from any thread, where DestroyWindow would not. The close is handled inside
  // run()'s loop, which then ends.
  Result<void> post_close(NativeWindow raw_window) override {
    if (!PostMessageW(hwnd_of(raw_window), WM_CLOSE, 0, 0)) return system_failure("window_gone", "PostMessageW");
    return {};
  }

  Result<void> unregister_mouse(NativeWindow raw_window) override {
    std::lock_guard lock(registrations_lock_);
    return drop_registration(raw_window);
  }

  // Another program's menu, or a window being moved or sized: the user works there.
  bool pointer_grabbed_elsewhere() override {
    const HWND foreground = GetForegroundWindow();
    if (foreground == nullptr) return false;
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(foreground, &process);
    // Our own menus and window moves do not count as a grab elsewhere.
    if (process == GetCurrentProcessId()) return false;
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(thread, &info)) return false;
    return (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_INMOVESIZE)) != 0;
  }

  Result<NativeWindow> find_window_by_class_suffix(const std::string& suffix) override {
    // The suffix is widened character by character, which is right for ASCII only. The search
    // stops at the first match, and found decides the outcome because EnumWindows also returns
    // FALSE when the callback stops it.
    struct Search {
      std::wstring suffix;
      HWND found = nullptr;
    } search{std::wstring(suffix.begin(), suffix.end())};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto& wanted = *reinterpret_cast<Search*>(data);
          wchar_t name[256];
          const int length = GetClassNameW(window, name, 256);
          const std::wstring_view class_name(name, length > 0 ? static_cast<std::size_t>(length) : 0);
          if (!class_name.ends_with(wanted.suffix)) return TRUE;
          wanted.found = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) return fail("window_not_found", "no window of the class *" + suffix);
    return native_of(search.found);
  }

  // False when `cancelled` was set: then nothing changed.
  Result<bool> take_registration(HWND window, const std::atomic<bool>& cancelled) {
    // The flag is read under the lock that unregister_mouse() takes. If a canceller sets it and
    // then unregisters, either this call sees the flag or the later unregistration removes what
    // was registered here.
    std::lock_guard lock(registrations_lock_);
    if (cancelled.load()) return false;
    if (!register_raw_mouse(window)) return system_failure("register_failed", "RegisterRawInputDevices");
    // Registering a window again moves it to the end instead of listing it twice: A, B becomes B,
    // A when A registers again.
    std::erase(registered_, window);
    registered_.push_back(window);
    return true;
  }

  // Called from the window's destructor, which cannot report a failure; the window leaves the list
  // either way.
  void forget_window(HWND window) {
    std::lock_guard lock(registrations_lock_);
    (void)drop_registration(native_of(window));
  }

 private:
  // Callers hold registrations_lock_. The registration of the window in force goes, and the newest earlier one still
  // in place takes the input again; one beneath it only leaves the list.
  Result<void> drop_registration(NativeWindow window) {
    const HWND dropped = hwnd_of(window);
    // Decided before the erase, which changes the last entry. With A, B listed, dropping B
    // registers A again, while dropping A leaves B in force without a system call. Dropping the
    // sole entry removes the registration, and an unlisted window changes nothing.
    const bool was_in_force = !registered_.empty() && registered_.back() == dropped;
    std::erase(registered_, dropped);
    if (!was_in_force) return {};
    const bool done = registered_.empty() ? register_raw_mouse(nullptr) : register_raw_mouse(registered_.back());
    if (!done) return system_failure("unregister_failed", "RegisterRawInputDevices");
    return {};
  }

  std::mutex clip_lock_;  // guards clip_
  std::optional<ScreenRect> clip_;
  std::mutex registrations_lock_;  // guards registered_ and the system's registration
  std::vector<HWND> registered_;   // the registrations, the one in force last
};

Win32RawWindow::~Win32RawWindow() {
  // The registration moves on before the window is destroyed, so the system is not left aiming
  // input at a dead target. After a close the handle no longer names a window but still serves as
  // the key in the list.
  backend_.forget_window(window_);
  if (IsWindow(window_)) DestroyWindow(window_);  // a close has already destroyed it
}

Result<void> Win32RawWindow::register_mouse(const std::atomic<bool>& cancelled) {
  auto taken = backend_.take_registration(window_, cancelled);
  if (!taken) return std::unexpected(taken.error());
  // A cancelled registration is a success carrying false in the backend; here it becomes an error,
  // so callers of register_mouse() see success only when input was really taken.
  if (!*taken) return fail("cancelled", "the registration was cancelled");
  return {};
}

// Blocks the creating thread until the window is closed. The callback runs on this thread, inside
// message dispatch, so a slow one delays the samples behind it.
void Win32RawWindow::run(const std::function<void(const RawMouse&)>& on_input) {
  on_input_ = &on_input;
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  MSG message;
  // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // After a close the window is already gone. If the loop ended otherwise, the window lives on and
  // must not keep a pointer to this object.
  if (IsWindow(window_)) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  on_input_ = nullptr;
}

// WM_CLOSE takes the default course, which destroys the window; its WM_DESTROY ends the loop.
LRESULT CALLBACK Win32RawWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message != WM_INPUT) return DefWindowProcW(window, message, w, l);
  auto* self = reinterpret_cast<Win32RawWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  RAWINPUT input{};
  UINT size = sizeof(input);
  // Returns the bytes copied, or -1 as an unsigned value on failure, hence both tests below. A
  // mouse record fits the fixed RAWINPUT buffer.
  const UINT got = GetRawInputData(reinterpret_cast<HRAWINPUT>(l), RID_INPUT, &input, &size, sizeof(RAWINPUTHEADER));
  if (self != nullptr && self->on_input_ != nullptr && got != 0 && got != static_cast<UINT>(-1) &&
      input.header.dwType == RIM_TYPEMOUSE) {
    const RAWMOUSE& mouse = input.data.mouse;
    RawMouse record;
    // Only the absolute bit is carried over; without it last_x and last_y are relative movement.
    record.flags = mouse.usFlags & MOUSE_MOVE_ABSOLUTE ? RawMouse::kMoveAbsolute : 0;
    record.button_flags = mouse.usButtonFlags;
    record.button_data = mouse.usButtonData;
    record.last_x = mouse.lLastX;
    record.last_y = mouse.lLastY;
    (*self->on_input_)(record);
  }
  // Handled input still goes to the default procedure, which Windows needs for its cleanup of
  // WM_INPUT.
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

// Creating the backend touches no system state; the clip and the registration change only through
// later calls. Its records cover only what was asked through this one object.
Result<std::unique_ptr<CaptureBackend>> make_system_capture_backend() {
  return std::unique_ptr<CaptureBackend>(std::make_unique<Win32Backend>());
}

}  // namespace tovix::platform
