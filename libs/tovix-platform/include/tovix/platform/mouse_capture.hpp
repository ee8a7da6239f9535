#pragma once
// Native mouse capture: raw relative mouse input on a thread of its own, the cursor confined to a screen rectangle,
// the cursor's position and warp, the focused window, a window's client area and its DPI.
//
// The calls are shaped after the Windows calls the capture was designed on, one for one, so the capture's logic
// reads the same on every system. On Linux (X11):
//
//   Windows                                   here                      X11
//   ClipCursor(rect) / ClipCursor(NULL)       clip_cursor               visible: XFixes pointer barriers on the
//                                                                       four edges (on XWayland a pointer grab
//                                                                       confined to the window, its events handed
//                                                                       on); held: a pointer grab confined to the
//                                                                       window, the cursor hidden
//   GetClipCursor                             clip_in_force             the confinement that truly holds the
//                                                                       cursor, else the screen
//   GetCursorPos / SetCursorPos               cursor_pos / warp_cursor  XQueryPointer / XWarpPointer on the root
//   GetForegroundWindow                       foreground_window         _NET_ACTIVE_WINDOW, else the input focus
//   GetClientRect + ClientToScreen            client_rect_on_screen     XGetGeometry + XTranslateCoordinates
//   GetDpiForWindow                           dpi_for_window            Xft.dpi of the resource database, else 96
//   CreateWindowExW(HWND_MESSAGE) + loop      create_raw_input_window   a display connection of the thread's own
//   RegisterRawInputDevices(INPUTSINK)        register_mouse            XISelectEvents(XI_RawMotion, XI_RawButton*)
//   RegisterRawInputDevices(RIDEV_REMOVE)     unregister_mouse          the window stops receiving
//   PostMessageW(hwnd, WM_CLOSE)              post_close                wakes the window's loop, which ends
//   GetRawInputData(RAWMOUSE)                 RawMouse                  XIRawEvent, buttons turned into RI_ flags
//
// Like the Windows registration, the raw mouse registration is one per process: a newer registration takes the
// input over from an older window. The older one is not forgotten: when the newer registration ends (removed, or
// its window destroyed), the input goes back to the newest earlier registration still in place, so that the probe
// reads again once a mapping capture that took its input over has ended, and the other way round. (On Windows the
// layer removes with RIDEV_REMOVE and registers that earlier target again.)

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tovix/base/error.hpp"

namespace tovix::platform {

// A native window; 0 is none. On X11 the window id.
using NativeWindow = std::uint64_t;

// Left/top inclusive, right/bottom exclusive, in screen pixels, as Windows RECTs are.
struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// One raw mouse record with the meaning of Windows' RAWMOUSE fields.
struct RawMouse {
  static constexpr std::uint16_t kMoveAbsolute = 0x0001;  // flags: last_x/last_y are a position, not motion
  std::uint16_t flags = 0;
  std::uint16_t button_flags = 0;  // RI_MOUSE_* transitions (RawButtonFlag)
  std::uint16_t button_data = 0;   // the wheel delta, a signed 16-bit value in its bits, 120 per notch
  std::int32_t last_x = 0, last_y = 0;
};

// The RI_MOUSE_* bits of RawMouse::button_flags.
namespace raw_button {
inline constexpr std::uint16_t kLeftDown = 0x0001, kLeftUp = 0x0002;
inline constexpr std::uint16_t kRightDown = 0x0004, kRightUp = 0x0008;
inline constexpr std::uint16_t kMiddleDown = 0x0010, kMiddleUp = 0x0020;
inline constexpr std::uint16_t kButton4Down = 0x0040, kButton4Up = 0x0080;
inline constexpr std::uint16_t kButton5Down = 0x0100, kButton5Up = 0x0200;
inline constexpr std::uint16_t kWheel = 0x0400, kHorizontalWheel = 0x0800;
}  // namespace raw_button

// The hidden window that receives raw input, owned by one thread: created there, run there, destroyed there.
class RawInputWindow {
 public:
  virtual ~RawInputWindow() = default;
  // Its handle for post_close; never 0.
  virtual NativeWindow handle() const = 0;
  // Makes this window the target of the process's raw mouse input, also while another window has the focus;
  // the registration it takes over is kept beneath it. Unless `cancelled` is set: that is read under the
  // backend's own lock, atomically with unregister_mouse, so a stopper that sets it and then removes this window's
  // registration leaves none in force whatever this thread was doing (error "cancelled"). Other errors carry the
  // system's text.
  virtual Result<void> register_mouse(const std::atomic<bool>& cancelled) = 0;
  // The message loop: hands every raw mouse record to `on_input` (on this thread) until a close is posted.
  // A close posted before run() ends it at once.
  virtual void run(const std::function<void(const RawMouse&)>& on_input) = 0;
};

// How a clip holds the cursor.
enum class ClipHold {
  // The cursor stays visible and every window keeps its pointer events (pointer barriers on X). On XWayland
  // barriers hold only the X server's own pointer, not the compositor's cursor: there a pointer grab confined to the
  // window under the clip holds it (the compositor confines the real cursor to the whole window, not the clip), and
  // the window's pointer events, which the grab takes, go to the HeldPointerRelay to be handed on. Without a relay
  // for that window no grab is taken and no such clip is in force there.
  visible,
  // For raw reading: the cursor hidden and the pointer grabbed, confined to the window under the clip, so no other
  // window gets pointer events (as the raw input's NOLEGACY keeps them from the windows on Windows). On XWayland the
  // compositor then locks the pointer and goes on sending relative motion past the window's edges.
  held,
};

// What holds the real cursor, as far as the display lets a program see.
enum class HoldSeen : std::uint8_t {
  none,    // nothing: no clip, or one the system is seen not to hold
  clip,    // the clip asked for
  window,  // the whole window under the clip (XWayland confines to a window, not to a rectangle in it)
  // A grab of ours is there, but whether the compositor holds the real cursor with it cannot be seen yet: XWayland
  // shows it only once the cursor meets the window's edge.
  unchecked,
};

// A pointer event that a visible clip's grab took from the window under the clip (see ClipHold::visible).
struct HeldPointerEvent {
  enum class Kind : std::uint8_t { motion, press, release, wheel };
  Kind kind = Kind::motion;
  ScreenPoint at;                // relative to the window's top-left corner, in pixels
  int button = 0;                // press and release: 1 left, 2 middle, 3 right, 8 back, 9 forward
  int wheel_x = 0, wheel_y = 0;  // wheel: notches, positive to the right and toward the user
  // The buttons held once the event has happened: 1 left, 2 right, 4 middle, 8 back, 16 forward.
  std::uint32_t buttons = 0;
  // 1 Alt, 2 Ctrl, 4 Meta, 8 Shift.
  std::uint32_t modifiers = 0;
};

// Hands a window's pointer events on while a visible clip's grab takes them from it. Called on a thread of the
// backend's own, in the order the events happened.
class HeldPointerRelay {
 public:
  virtual ~HeldPointerRelay() = default;
  // Whether the events of `window` can be handed on; asked before a visible clip grabs the pointer there.
  virtual bool relays(NativeWindow window) = 0;
  virtual void relay(NativeWindow window, const HeldPointerEvent& event) = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // Confines the cursor to `rect` (moving it inside); null lifts the clip. Errors carry the system's text, and
  // "grab_refused" when another program holds the pointer grabbed (a menu open): the user is busy elsewhere.
  virtual Result<void> clip_cursor(const ScreenRect* rect, ClipHold hold) = 0;
  // The confinement that truly holds the cursor now, the screen's bounds while none does or none is seen to.
  virtual Result<ScreenRect> clip_in_force() = 0;
  // What holds the cursor now (see HoldSeen).
  virtual HoldSeen hold_seen() = 0;
  // Whether the clip of `rect` asked for as `hold` is in force as far as this display can ask for one: on XWayland
  // our grab of the window under it counts, whether or not the compositor is seen to hold the cursor with it.
  virtual bool clip_holds(const ScreenRect& rect, ClipHold hold) {
    (void)hold;
    auto in_force = clip_in_force();
    return in_force && *in_force == rect;
  }
  // Where a visible clip needs a grab to hold the cursor, the relay of the events that grab takes; null: none.
  // Must outlive its use: set it to null before it goes.
  virtual void set_held_pointer_relay(HeldPointerRelay* relay) { (void)relay; }
  virtual Result<ScreenPoint> cursor_pos() = 0;
  virtual Result<void> warp_cursor(ScreenPoint to) = 0;
  virtual NativeWindow foreground_window() = 0;
  virtual Result<ScreenRect> client_rect_on_screen(NativeWindow window) = 0;
  // 0 when the system cannot tell.
  virtual std::uint32_t dpi_for_window(NativeWindow window) = 0;

  // A raw-input window for the calling thread. The error's message is the system's text.
  virtual Result<std::unique_ptr<RawInputWindow>> create_raw_input_window() = 0;
  // Asks the window's loop to end; safe from any thread. Fails for a window that no longer exists.
  virtual Result<void> post_close(NativeWindow raw_window) = 0;
  // Ends the raw mouse registration of `raw_window`; when it was the one in force, the newest earlier registration
  // still in place is in force again. Fine when the window has none, or is gone; safe from any thread.
  virtual Result<void> unregister_mouse(NativeWindow raw_window) = 0;

  // Whether another program holds the pointer grabbed (its menu is open): the user works there. A grab while a
  // button is held is taken for the implicit grab of the press, the window's own under the pointer.
  virtual bool pointer_grabbed_elsewhere() = 0;

  // The top-level window whose WM_CLASS instance name ends with `suffix`; "window_not_found" when there is none.
  // This is how a browser window is found for a shell window: Chromium names an app window's class after the page
  // it was launched with.
  virtual Result<NativeWindow> find_window_by_class_suffix(const std::string& suffix) = 0;
};

// The X11 backend on the display of DISPLAY (or `display_name`), XWayland's included. Fails with "no_display" when
// no X server answers and "xinput2_missing" / "xfixes_missing" when the server lacks the extensions.
Result<std::unique_ptr<CaptureBackend>> make_x11_capture_backend(const std::string& display_name = {});

// This machine's backend: X11 on the default display on Linux; on Windows the calls named above (the raw mouse
// registered with RIDEV_INPUTSINK and RIDEV_NOLEGACY, a clip of either hold a ClipCursor: the page hides the cursor
// itself while it aims). Fails as the backend it stands for does (the session then has no capture).
Result<std::unique_ptr<CaptureBackend>> make_system_capture_backend();

// A backend for a machine without a display: every call fails with `why` (the clip lift and the unregistration
// have nothing to undo and succeed), no window is ever found or in the foreground.
std::unique_ptr<CaptureBackend> make_unavailable_capture_backend(Error why);

}  // namespace tovix::platform
