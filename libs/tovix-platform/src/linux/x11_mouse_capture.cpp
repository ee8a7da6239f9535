// The capture backend on an X server: XInput2 raw events for the raw input; for the clip XFixes pointer barriers
// (a visible cursor) or a pointer grab confined to the window with the cursor hidden (held for raw reading). On
// XWayland barriers act only on the X server's own pointer while the compositor moves the real cursor: only a
// grab holds that one (the compositor confines, and with the cursor hidden locks, the pointer to the window), so
// there a visible cursor is held by a grab too, whose events the relay hands on to the window's page.
// The backend's own display connection (for the cursor, the clip and the windows) is shared under one lock; each
// raw-input window has a connection of its own, used only by the thread that created it.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "linux/x11_pointer_relay.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/platform/mouse_capture.hpp"

namespace tovix::platform {
namespace {

// Xlib ends the process on a protocol error unless a handler says otherwise; the calls below check the error
// after an XSync instead.
thread_local int last_x_error = 0;
int record_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

std::string x_error_text(Display* display, int code) {
  std::array<char, 128> text{};
  XGetErrorText(display, code, text.data(), int(text.size()));
  return std::string(text.data()) + " (X error " + std::to_string(code) + ")";
}

// Runs `call` and reports the X error it caused, if any.
template <class Call>
std::optional<std::string> checked(Display* display, Call call) {
  XSync(display, False);
  last_x_error = 0;
  call();
  XSync(display, False);
  if (last_x_error == 0) return std::nullopt;
  return x_error_text(display, last_x_error);
}

// A display connection closed wherever its opener gives up; released to the object that keeps it.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open_display(const std::string& name) {
  return DisplayHandle(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

struct TreeLinks {
  Window parent = 0;
  std::vector<Window> children;
};
std::optional<TreeLinks> query_tree(Display* display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  TreeLinks links{parent, {}};
  if (children != nullptr) {
    links.children.assign(children, children + count);
    XFree(children);
  }
  return links;
}

// The child of the root that holds `window` (its frame under a window manager).
Window top_level_of(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  while (window != 0 && window != root) {
    const auto links = query_tree(display, window);
    if (!links) return 0;
    if (links->parent == root) return window;
    window = links->parent;
  }
  return 0;
}

class X11Backend;

// X button numbers as Windows raw button transitions; the wheel is a button press per notch.
void button_record(int button, bool press, RawMouse& record) {
  struct Row {
    int button;
    std::uint16_t down, up;
  };
  static constexpr Row kRows[] = {{1, raw_button::kLeftDown, raw_button::kLeftUp},
                                  {2, raw_button::kMiddleDown, raw_button::kMiddleUp},
                                  {3, raw_button::kRightDown, raw_button::kRightUp},
                                  {8, raw_button::kButton4Down, raw_button::kButton4Up},
                                  {9, raw_button::kButton5Down, raw_button::kButton5Up}};
  for (const auto& row : kRows)
    if (row.button == button) record.button_flags = press ? row.down : row.up;
  if (!press) return;
  // Buttons 4 and 5 turn the wheel away from and toward the user, 6 and 7 tilt it.
  if (button == 4 || button == 5) {
    record.button_flags = raw_button::kWheel;
    record.button_data = static_cast<std::uint16_t>(button == 4 ? 120 : -120);
  } else if (button == 6 || button == 7) {
    record.button_flags = raw_button::kHorizontalWheel;
    record.button_data = static_cast<std::uint16_t>(button == 6 ? -120 : 120);
  }
}

class X11RawWindow final : public RawInputWindow {
 public:
  X11RawWindow(X11Backend& backend, Display* display, int xi_opcode, Window window, int wake_fd)
      : backend_(backend), display_(display), xi_opcode_(xi_opcode), window_(window), wake_fd_(wake_fd) {}
  ~X11RawWindow() override;

  NativeWindow handle() const override { return window_; }
  Result<void> register_mouse(const std::atomic<bool>& cancelled) override;
  void run(const std::function<void(const RawMouse&)>& on_input) override;

  // Whether the process's registration is this window's; the backend switches it under its windows lock.
  void set_receiving(bool receiving) { receiving_.store(receiving); }

 private:
  bool is_absolute(int device);
  void handle(XGenericEventCookie& cookie, const std::function<void(const RawMouse&)>& on_input);

  X11Backend& backend_;
  Display* display_;
  int xi_opcode_;
  Window window_;
  int wake_fd_;
  std::atomic<bool> receiving_{false};
  std::map<int, bool> absolute_;  // per source device, whether its first two valuators are positions
};

// XWayland names its input devices "xwayland-…".
bool is_xwayland(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
  int count = 0;
  bool found = false;
  if (XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count)) {
    for (int i = 0; i < count && !found; ++i)
      found = devices[i].name != nullptr && std::string_view(devices[i].name).starts_with("xwayland-");
    XIFreeDeviceInfo(devices);
  }
  return found;
}

class X11Backend final : public CaptureBackend {
 public:
  X11Backend(std::string name, Display* display, int xi_opcode)
      : name_(std::move(name)), display_(display), xi_opcode_(xi_opcode), xwayland_(is_xwayland(display)) {}
  ~X11Backend() override {
    std::lock_guard lock(display_lock_);
    remove_barriers();
    release_grab();
    XCloseDisplay(display_);
  }

  Result<void> clip_cursor(const ScreenRect* rect, ClipHold hold) override {
    std::lock_guard lock(display_lock_);
    if (rect == nullptr) {
      remove_barriers();
      release_grab();
      // Gone once this returns: another program's grab that follows finds the pointer free.
      XSync(display_, False);
      return {};
    }
    if (rect->right <= rect->left || rect->bottom <= rect->top)
      return fail("clip_failed", "The parameter is incorrect.");
    // The same clip again (the flush's check) costs the server nothing.
    if (clip_ == *rect && hold_ == hold && ((hold == ClipHold::visible && !pointer_relay_) || grab_holds())) return {};
    if (hold == ClipHold::held) return hold_pointer(*rect);
    if (xwayland_ && relay_ != nullptr) {
      if (const Window target = relayed_window_under(*rect)) return confine_visible(*rect, target);
    }
    release_grab();
    remove_barriers();
    const Window root = DefaultRootWindow(display_);
    const ScreenRect r = *rect;
    auto error = checked(display_, [&] {
      // Each edge lets the pointer in and not out. The lines run across the whole screen: segments that only met
      // at the corners would let a pointer through a corner. (The server still lets a pointer that comes to rest
      // exactly on the right or bottom line go on from there; the capture's flush brings such a cursor back.)
      const int w = DisplayWidth(display_, DefaultScreen(display_)),
                h = DisplayHeight(display_, DefaultScreen(display_));
      const int x0 = std::min(0, r.left) - 1, y0 = std::min(0, r.top) - 1;
      const int x1 = std::max(w, r.right) + 1, y1 = std::max(h, r.bottom) + 1;
      barriers_ = {
          XFixesCreatePointerBarrier(display_, root, r.left, y0, r.left, y1, BarrierPositiveX, 0, nullptr),
          XFixesCreatePointerBarrier(display_, root, r.right, y0, r.right, y1, BarrierNegativeX, 0, nullptr),
          XFixesCreatePointerBarrier(display_, root, x0, r.top, x1, r.top, BarrierPositiveY, 0, nullptr),
          XFixesCreatePointerBarrier(display_, root, x0, r.bottom, x1, r.bottom, BarrierNegativeY, 0, nullptr)};
    });
    if (error) {
      remove_barriers();
      return fail("clip_failed", *error);
    }
    clip_ = r;
    hold_ = ClipHold::visible;
    // Barriers hold a pointer inside; one outside is brought in, as a clip does.
    if (auto at = query_pointer()) {
      const int x = std::clamp(at->x, r.left, r.right - 1), y = std::clamp(at->y, r.top, r.bottom - 1);
      if (x != at->x || y != at->y) XWarpPointer(display_, None, root, 0, 0, 0, 0, x, y);
    }
    XFlush(display_);
    return {};
  }

  Result<ScreenRect> clip_in_force() override {
    std::lock_guard lock(display_lock_);
    return look_at_clip().area;
  }

  HoldSeen hold_seen() override {
    std::lock_guard lock(display_lock_);
    return look_at_clip().seen;
  }

  bool clip_holds(const ScreenRect& rect, ClipHold hold) override {
    std::lock_guard lock(display_lock_);
    const ClipLook look = look_at_clip();
    if (look.area == rect) return true;
    // On XWayland our grab of the window is all that can be asked of the compositor: in place as asked, it is the
    // clip, whether or not the compositor is seen to hold the cursor with it.
    return xwayland_ && held_window_ != 0 && clip_ == rect && hold_ == hold &&
           (hold == ClipHold::held || pointer_relay_);
  }

  void set_held_pointer_relay(HeldPointerRelay* relay) override {
    std::lock_guard lock(display_lock_);
    if (relay != relay_ && pointer_relay_) release_grab();
    relay_ = relay;
  }

  bool pointer_grabbed_elsewhere() override {
    std::lock_guard lock(display_lock_);
    if (held_window_ != 0) return false;  // our own grab: nobody else can hold one
    // While a button is held the window under the pointer holds X's implicit grab of that press (the user drags in
    // the mapping window): that is no other program's.
    Window root = 0, child = 0, under = DefaultRootWindow(display_);
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, under, &root, &child, &x, &y, &wx, &wy, &mask)) return false;
    if ((mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0) return false;
    // X tells of another client's grab only by refusing one: a grab of no events, let go at once. It is taken on
    // the window the pointer is in, where it moves the pointer nowhere: a grab on any other window would send that
    // one (the page's) a leave and an enter at every look.
    while (child != 0) {
      under = child;
      if (!XQueryPointer(display_, under, &root, &child, &x, &y, &wx, &wy, &mask)) break;
    }
    const int result = XGrabPointer(display_, under, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // Let go before the lock is: a grab of ours that follows on another connection must find the pointer free.
    if (result == GrabSuccess) XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
    return result == AlreadyGrabbed || result == GrabFrozen;
  }

  Result<ScreenPoint> cursor_pos() override {
    std::lock_guard lock(display_lock_);
    if (auto at = query_pointer()) return *at;
    return fail("cursor_failed", "the pointer is on another screen");
  }

  Result<void> warp_cursor(ScreenPoint to) override {
    std::lock_guard lock(display_lock_);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, to.x, to.y);
    XFlush(display_);
    return {};
  }

  NativeWindow foreground_window() override {
    std::lock_guard lock(display_lock_);
    if (Window active = active_window()) return active;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    return top_level_of(display_, focus);
  }

  Result<ScreenRect> client_rect_on_screen(NativeWindow window) override {
    std::lock_guard lock(display_lock_);
    Window root = 0, child = 0;
    int x = 0, y = 0, sx = 0, sy = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    Status ok = 0;
    auto error = checked(display_, [&] {
      ok = XGetGeometry(display_, Window(window), &root, &x, &y, &width, &height, &border, &depth);
      if (ok) ok = XTranslateCoordinates(display_, Window(window), root, 0, 0, &sx, &sy, &child);
    });
    if (error) return fail("window_failed", *error);
    if (!ok) return fail("window_failed", "the window is on another screen");
    return ScreenRect{sx, sy, sx + int(width), sy + int(height)};
  }

  std::uint32_t dpi_for_window(NativeWindow) override {
    std::lock_guard lock(display_lock_);
    return resource_dpi();
  }

  Result<std::unique_ptr<RawInputWindow>> create_raw_input_window() override;

  Result<void> post_close(NativeWindow raw_window) override {
    std::lock_guard lock(windows_lock_);
    auto found = windows_.find(raw_window);
    if (found == windows_.end()) return fail("window_gone", "no such raw-input window");
    const std::uint64_t one = 1;
    if (::write(found->second.wake_fd, &one, sizeof one) != sizeof one)
      return fail("post_failed", "eventfd write failed");
    return {};
  }

  Result<void> unregister_mouse(NativeWindow raw_window) override {
    std::lock_guard lock(windows_lock_);
    drop_registration(raw_window);
    return {};
  }

  Result<NativeWindow> find_window_by_class_suffix(const std::string& suffix) override {
    std::lock_guard lock(display_lock_);
    auto matches = [&](Window window) {
      XClassHint hint{};
      if (!XGetClassHint(display_, window, &hint)) return false;
      const std::string instance = hint.res_name ? hint.res_name : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return instance.size() >= suffix.size() &&
             instance.compare(instance.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Top-level windows, and one level down for those a window manager put into frames.
    for (Window top : children_of(DefaultRootWindow(display_))) {
      if (matches(top)) return top;
      for (Window inner : children_of(top))
        if (matches(inner)) return inner;
    }
    return fail("window_not_found", "no X window of the class *" + suffix);
  }

  // Raw-input windows announce themselves so that close requests and the registration can find them.
  void add_window(NativeWindow handle, X11RawWindow* window, int wake_fd) {
    std::lock_guard lock(windows_lock_);
    windows_[handle] = {window, wake_fd};
  }
  void forget_window(NativeWindow handle) {
    std::lock_guard lock(windows_lock_);
    drop_registration(handle);
    windows_.erase(handle);
  }
  // False when `cancelled` was set: then nothing changed.
  bool take_registration(NativeWindow handle, const std::atomic<bool>& cancelled) {
    std::lock_guard lock(windows_lock_);
    if (cancelled.load()) return false;
    std::erase(registered_, handle);
    set_receiving(in_force(), false);
    registered_.push_back(handle);
    set_receiving(handle, true);
    return true;
  }

 private:
  struct RawEntry {
    X11RawWindow* window;
    int wake_fd;
  };

  // Callers hold windows_lock_.
  NativeWindow in_force() const { return registered_.empty() ? 0 : registered_.back(); }
  void set_receiving(NativeWindow handle, bool receiving) {
    if (auto found = windows_.find(handle); found != windows_.end()) found->second.window->set_receiving(receiving);
  }
  void drop_registration(NativeWindow handle) {
    const bool was_in_force = in_force() == handle && handle != 0;
    std::erase(registered_, handle);
    set_receiving(handle, false);
    if (was_in_force) set_receiving(in_force(), true);
  }

  // Callers hold display_lock_.
  void remove_barriers() {
    for (PointerBarrier barrier : barriers_)
      if (barrier != 0) XFixesDestroyPointerBarrier(display_, barrier);
    barriers_ = {};
    if (hold_ == ClipHold::visible) clip_.reset();
  }
  ScreenRect screen_rect() {
    const int screen = DefaultScreen(display_);
    return ScreenRect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }
  // The top-level window under the middle of `r`, the one a held clip confines to.
  Window window_under(const ScreenRect& r) {
    const Window root = DefaultRootWindow(display_);
    Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(display_, root, root, r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2,
                               &x, &y, &child))
      return 0;
    return child;
  }
  // The window under the clip whose events the relay hands on: the top-level one, or the one a window manager's
  // frame holds; 0 when the relay serves neither.
  Window relayed_window_under(const ScreenRect& r) {
    const Window top = window_under(r);
    if (top == 0) return 0;
    if (relay_->relays(top)) return top;
    for (Window inner : children_of(top))
      if (relay_->relays(inner)) return inner;
    return 0;
  }
  Result<void> hold_pointer(const ScreenRect& r) {
    remove_barriers();
    pointer_relay_.reset();  // the visible clip's grab, on a connection of its own, would refuse ours
    const Window target = window_under(r);
    if (target == 0) return fail("clip_failed", "no window under the clip");
    // No events to us and none to the windows: the raw input reads the mouse meanwhile.
    const int result = XGrabPointer(display_, target, False, 0, GrabModeAsync, GrabModeAsync, target, None,
                                    CurrentTime);
    if (result == AlreadyGrabbed || result == GrabFrozen) {
      release_grab();
      return fail("grab_refused", "another program holds the pointer");
    }
    if (result != GrabSuccess) {
      release_grab();
      return fail("clip_failed", "the pointer grab failed (X grab status " + std::to_string(result) + ")");
    }
    held_window_ = target;
    held_at_ = held_window_rect();
    if (!cursor_hidden_) {
      XFixesHideCursor(display_, DefaultRootWindow(display_));
      cursor_hidden_ = true;
    }
    clip_ = r;
    hold_ = ClipHold::held;
    // Into the middle: on XWayland a warp of the hidden, confined cursor is what makes the compositor lock it, and
    // a warp to where the cursor already is does nothing: one pixel beside it first.
    const int mx = r.left + (r.right - r.left) / 2, my = r.top + (r.bottom - r.top) / 2;
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, mx + 1, my);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, mx, my);
    XFlush(display_);
    return {};
  }
  // A visible clip on XWayland: the pointer grabbed in `target`, confined there, the cursor still shown.
  Result<void> confine_visible(const ScreenRect& r, Window target) {
    remove_barriers();
    if (!pointer_relay_ || pointer_relay_->window() != target) {
      release_grab();
      auto started = X11PointerRelay::start(name_, target, *relay_);
      if (!started) return fail(started.error().code, started.error().message);
      pointer_relay_ = std::move(*started);
      held_window_ = target;
      held_at_ = held_window_rect();
    }
    clip_ = r;
    hold_ = ClipHold::visible;
    return {};
  }
  void release_grab() {
    const bool grabbed = held_window_ != 0;
    pointer_relay_.reset();
    if (grabbed) XUngrabPointer(display_, CurrentTime);
    if (cursor_hidden_) XFixesShowCursor(display_, DefaultRootWindow(display_));
    // Gone once this returns: the grab that follows may be the relay's, on a connection of its own, which would
    // otherwise find ours still there and be refused.
    if (grabbed) XSync(display_, False);
    held_window_ = 0;
    held_at_.reset();
    cursor_hidden_ = false;
    if (grabbed || hold_ == ClipHold::held) clip_.reset();
    hold_ = ClipHold::visible;
  }
  // XWayland has the compositor confine the real cursor to the window as it was when the grab was taken: after a
  // move or a resize that leaves the cursor outside, the compositor lets no motion through at all, and the mouse
  // is frozen until the grab ends. The grab is taken anew on the window as it is now, which the compositor
  // confines anew, bringing the cursor in.
  void follow_held_window(const ScreenRect& now) {
    if (!xwayland_ || !held_at_ || *held_at_ == now) return;
    held_at_ = now;
    const Window window = held_window_;
    if (pointer_relay_) {
      pointer_relay_.reset();
      auto started = X11PointerRelay::start(name_, window, *relay_);
      if (!started) {
        release_grab();
        return;
      }
      pointer_relay_ = std::move(*started);
      return;
    }
    XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
    XGrabPointer(display_, window, False, 0, GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
    const int mx = now.left + (now.right - now.left) / 2, my = now.top + (now.bottom - now.top) / 2;
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, mx + 1, my);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, mx, my);
    XFlush(display_);
  }
  struct ClipLook {
    ScreenRect area;  // what holds the cursor, the screen while nothing is seen to
    HoldSeen seen = HoldSeen::none;
  };
  // The flush's clip check, every 50 ms, comes here.
  ClipLook look_at_clip() {
    const ScreenRect screen = screen_rect();
    if (clip_ && held_window_ != 0) {
      // The grab confines the pointer to its window, whatever the rectangle asked; it ended with the window. Taken
      // again at every look: the server lets the confinement go when another program asks for a grab in vain,
      // while the grab itself stays ours. (The relay's grab takes itself again.)
      if (auto held = held_window_rect()) {
        follow_held_window(*held);
        if (!pointer_relay_)
          XGrabPointer(display_, held_window_, False, 0, GrabModeAsync, GrabModeAsync, held_window_, None, CurrentTime);
        XFlush(display_);
        if (!xwayland_) return {*held, *held == *clip_ ? HoldSeen::clip : HoldSeen::window};
        look_at_compositor(*held);
        if (!compositor_holds_) return {screen, HoldSeen::unchecked};
        if (!*compositor_holds_) return {screen, HoldSeen::none};
        return {*held, *held == *clip_ ? HoldSeen::clip : HoldSeen::window};
      }
      release_grab();
    } else if (clip_ && !xwayland_) {
      return {*clip_, HoldSeen::clip};
    }
    return {screen, HoldSeen::none};
  }
  // What XWayland shows of the compositor's hold on the real cursor, which X itself confines only in its own idea
  // of the pointer. While our grab confines to the window, a pointer over no window of ours has left it (the
  // compositor let it go), and one on the window's edge was stopped there (the compositor holds it). Neither is
  // seen until the cursor meets the edge; the last one seen stands. A pointer gone for a moment is no sign: the
  // compositor takes it off the window for an instant while it starts to confine it.
  void look_at_compositor(const ScreenRect& area) {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask)) return;
    if (child != top_level_of(display_, held_window_)) {
      const auto now = tovix::system_clock().now();
      if (!gone_since_) gone_since_ = now;
      if (now - *gone_since_ >= kGoneForGood) compositor_holds_ = false;
      return;
    }
    gone_since_.reset();
    if (x == area.left || x == area.right - 1 || y == area.top || y == area.bottom - 1) compositor_holds_ = true;
  }
  bool grab_holds() { return held_window_ != 0 && held_window_rect().has_value(); }
  // The held window's area while it is still viewable (the grab ends with it).
  std::optional<ScreenRect> held_window_rect() {
    if (held_window_ == 0) return std::nullopt;
    XWindowAttributes attributes{};
    Status ok = 0;
    Window child = 0;
    int sx = 0, sy = 0;
    auto error = checked(display_, [&] {
      ok = XGetWindowAttributes(display_, held_window_, &attributes);
      if (ok) ok = XTranslateCoordinates(display_, held_window_, DefaultRootWindow(display_), 0, 0, &sx, &sy, &child);
    });
    if (error || !ok || attributes.map_state != IsViewable) return std::nullopt;
    return ScreenRect{sx, sy, sx + attributes.width, sy + attributes.height};
  }
  std::optional<ScreenPoint> query_pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask))
      return std::nullopt;
    return ScreenPoint{x, y};
  }
  std::vector<Window> children_of(Window window) {
    auto links = query_tree(display_, window);
    return links ? std::move(links->children) : std::vector<Window>{};
  }
  Window active_window() {
    const Atom property = XInternAtom(display_, "_NET_ACTIVE_WINDOW", True);
    if (property == None) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      if (type == XA_WINDOW && format == 32 && items == 1) active = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return active;
  }
  // Read anew each time, so a changed setting is seen without reconnecting.
  std::uint32_t resource_dpi() {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::uint32_t dpi = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 1 << 20, False, XA_STRING,
                           &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      if (XrmDatabase db = XrmGetStringDatabase(reinterpret_cast<const char*>(data))) {
        char* kind = nullptr;
        XrmValue value{};
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &kind, &value) && value.addr != nullptr) {
          const double read = std::strtod(value.addr, nullptr);
          if (std::isfinite(read) && read > 0 && read < 10000) dpi = static_cast<std::uint32_t>(std::lround(read));
        }
        XrmDestroyDatabase(db);
      }
      XFree(data);
    }
    return dpi != 0 ? dpi : 96;
  }

  std::string name_;
  std::mutex display_lock_;  // guards display_, barriers_, clip_, hold_, held_window_, cursor_hidden_ and the relay's
  Display* display_;
  int xi_opcode_;
  bool xwayland_;
  std::array<PointerBarrier, 4> barriers_{};
  std::optional<ScreenRect> clip_;  // the clip asked for, held as hold_ says
  ClipHold hold_ = ClipHold::visible;
  Window held_window_ = 0;                // the window our grab (or the relay's) confines to, 0 while we hold no grab
  std::optional<ScreenRect> held_at_;     // that window's area when the grab was taken
  std::optional<bool> compositor_holds_;  // whether the compositor was last seen holding the real cursor (XWayland)
  std::optional<tovix::Clock::time_point> gone_since_;  // since when the pointer is off our windows under our grab
  static constexpr std::chrono::milliseconds kGoneForGood{40};
  bool cursor_hidden_ = false;
  HeldPointerRelay* relay_ = nullptr;
  std::unique_ptr<X11PointerRelay> pointer_relay_;  // a visible clip's grab on XWayland
  std::mutex windows_lock_;                         // guards windows_, registered_ and which window receives
  std::map<NativeWindow, RawEntry> windows_;
  std::vector<NativeWindow> registered_;  // the registrations, the one in force last
};

Result<std::unique_ptr<RawInputWindow>> X11Backend::create_raw_input_window() {
  DisplayHandle display = open_display(name_);
  if (!display) return fail("no_display", "cannot open the X display " + name_);
  // XInput 2 answers a connection only after it told the server which version it speaks.
  int major = 2, minor = 2;
  if (XIQueryVersion(display.get(), &major, &minor) != Success)
    return fail("xinput2_missing", "the X server has no XInput 2.2");
  XSetWindowAttributes attributes{};
  // An input-only window nobody maps: it exists only to be this thread's handle.
  const Window window = XCreateWindow(display.get(), DefaultRootWindow(display.get()), -1, -1, 1, 1, 0, 0, InputOnly,
                                      CopyFromParent, 0, &attributes);
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (window == 0 || wake_fd < 0) {
    if (wake_fd >= 0) ::close(wake_fd);
    return fail("create_window_failed", "cannot create the raw-input window");
  }
  XFlush(display.get());
  auto raw = std::make_unique<X11RawWindow>(*this, display.release(), xi_opcode_, window, wake_fd);
  add_window(window, raw.get(), wake_fd);
  return std::unique_ptr<RawInputWindow>(std::move(raw));
}

X11RawWindow::~X11RawWindow() {
  backend_.forget_window(window_);
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
  ::close(wake_fd_);
}

Result<void> X11RawWindow::register_mouse(const std::atomic<bool>& cancelled) {
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  XISetMask(bits.data(), XI_RawMotion);
  XISetMask(bits.data(), XI_RawButtonPress);
  XISetMask(bits.data(), XI_RawButtonRelease);
  XIEventMask mask{XIAllMasterDevices, int(bits.size()), bits.data()};
  auto error = checked(display_, [&] { XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1); });
  if (error) return fail("register_failed", *error);
  // The selection alone delivers nothing: the window receives once the registration is its.
  if (!backend_.take_registration(window_, cancelled)) return fail("cancelled", "the registration was cancelled");
  return {};
}

void X11RawWindow::run(const std::function<void(const RawMouse&)>& on_input) {
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display_), POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
  while (true) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.xcookie.type == GenericEvent && event.xcookie.extension == xi_opcode_ &&
          XGetEventData(display_, &event.xcookie)) {
        handle(event.xcookie, on_input);
        XFreeEventData(display_, &event.xcookie);
      }
    }
    std::uint64_t woken = 0;
    if (::read(wake_fd_, &woken, sizeof woken) == sizeof woken) return;
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
  }
}

bool X11RawWindow::is_absolute(int device) {
  if (auto found = absolute_.find(device); found != absolute_.end()) return found->second;
  bool absolute = false;
  int count = 0;
  if (XIDeviceInfo* info = XIQueryDevice(display_, device, &count)) {
    for (int i = 0; i < info->num_classes; ++i) {
      if (info->classes[i]->type != XIValuatorClass) continue;
      auto* valuator = reinterpret_cast<XIValuatorClassInfo*>(info->classes[i]);
      if (valuator->number == 0 && valuator->mode == XIModeAbsolute) absolute = true;
    }
    XIFreeDeviceInfo(info);
  }
  absolute_[device] = absolute;
  return absolute;
}

void X11RawWindow::handle(XGenericEventCookie& cookie, const std::function<void(const RawMouse&)>& on_input) {
  if (!receiving_.load()) return;
  auto* raw = static_cast<XIRawEvent*>(cookie.data);
  RawMouse record;
  if (cookie.evtype == XI_RawMotion) {
    // raw_values holds one value per set bit of the mask, in bit order; the first two are x and y.
    const double* value = raw->raw_values;
    bool moved = false;
    for (int bit = 0; bit < raw->valuators.mask_len * 8 && bit < 2; ++bit) {
      if (!XIMaskIsSet(raw->valuators.mask, bit)) continue;
      const auto counts = static_cast<std::int32_t>(std::lround(std::clamp(*value++, -1e9, 1e9)));
      (bit == 0 ? record.last_x : record.last_y) = counts;
      moved = true;
    }
    if (!moved) return;  // scroll valuators only: the wheel comes as buttons too
    if (is_absolute(raw->sourceid)) record.flags = RawMouse::kMoveAbsolute;
  } else if (cookie.evtype == XI_RawButtonPress || cookie.evtype == XI_RawButtonRelease) {
    button_record(raw->detail, cookie.evtype == XI_RawButtonPress, record);
    if (record.button_flags == 0) return;
  } else {
    return;
  }
  on_input(record);
}

}  // namespace

Result<std::unique_ptr<CaptureBackend>> make_x11_capture_backend(const std::string& display_name) {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { XSetErrorHandler(record_x_error); });
  DisplayHandle display = open_display(display_name);
  if (!display)
    return fail("no_display", "no X display" + (display_name.empty() ? std::string() : " " + display_name) +
                                  " (DISPLAY is unset or the X server does not answer)");
  int xi_opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(display.get(), "XInputExtension", &xi_opcode, &event, &error) ||
      XIQueryVersion(display.get(), &major, &minor) != Success)
    return fail("xinput2_missing", "the X server has no XInput 2.2");
  int fixes_event = 0, fixes_error = 0, fixes_major = 5, fixes_minor = 0;
  if (!XFixesQueryExtension(display.get(), &fixes_event, &fixes_error) ||
      !XFixesQueryVersion(display.get(), &fixes_major, &fixes_minor) || fixes_major < 5)
    return fail("xfixes_missing", "the X server has no XFixes 5 pointer barriers");
  return std::unique_ptr<CaptureBackend>(std::make_unique<X11Backend>(display_name, display.release(), xi_opcode));
}

Result<std::unique_ptr<CaptureBackend>> make_system_capture_backend() { return make_x11_capture_backend(); }

}  // namespace tovix::platform
