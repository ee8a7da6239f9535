/*
 * Holds the pointer with an X grab confined to one window and passes the motion, buttons and wheel
 * steps it receives to a relay object. The caller's thread opens the connection and takes the
 * grab, so a refusal is returned directly; then a named thread takes over the connection, draining
 * events and renewing the grab when it is quiet. Destruction signals that thread through an
 * eventfd and joins it before touching the connection again, so the two never use it at once.
 */
#include "linux/x11_pointer_relay.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "tovix/base/named_thread.hpp"

namespace tovix::platform {
namespace {

constexpr long kGrabbedEvents = PointerMotionMask | ButtonPressMask | ButtonReleaseMask;
// XWayland lets the compositor's confinement go when another client asks for a grab in vain, while the grab stays
// ours: it is taken again this often.
constexpr int kRegrabMs = 50;

// With owner_events False, events are reported relative to `window`, so hand_on can use x and y as
// they come. Grabbing again from the same connection replaces the active grab.
int grab(Display* display, Window window) {
  return XGrabPointer(display, window, False, kGrabbedEvents, GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
}

// X's button and modifier state as the relay's bits.
std::uint32_t buttons_of(unsigned state) {
  std::uint32_t buttons = 0;
  if (state & Button1Mask) buttons |= 1;
  if (state & Button3Mask) buttons |= 2;
  if (state & Button2Mask) buttons |= 4;
  return buttons;
}
// X's button numbers 1 to 9 as the relay's bits; the wheel's 4 to 7 have none.
std::uint32_t button_bit(unsigned button) {
  // Middle is X's button 2 but bit 4, right is button 3 but bit 2. Zero marks a button hand_on
  // drops.
  static constexpr std::array<std::uint32_t, 10> kBits{0, 1, 4, 2, 0, 0, 0, 0, 8, 16};
  return button < kBits.size() ? kBits[button] : 0;
}
std::uint32_t modifiers_of(unsigned state) {
  std::uint32_t modifiers = 0;
  if (state & Mod1Mask) modifiers |= 1;
  if (state & ControlMask) modifiers |= 2;
  if (state & Mod4Mask) modifiers |= 4;
  if (state & ShiftMask) modifiers |= 8;
  return modifiers;
}

}  // namespace

struct X11PointerRelay::Impl {
  Display* display = nullptr;
  Window window = 0;
  // Not owned: it is called on the relay thread and must outlive this object.
  HeldPointerRelay* relay = nullptr;
  int wake_fd = -1;
  std::thread thread;
  std::uint32_t side_buttons = 0;  // back and forward held: X's state has no bits for them

  // Also cleans up after a start that failed halfway, hence the check before each step.
  ~Impl() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (display) {
      XUngrabPointer(display, CurrentTime);
      // Gone once this returns: a grab that follows on another connection finds the pointer free.
      XSync(display, False);
      XCloseDisplay(display);
    }
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void run() {
    std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{wake_fd, POLLIN, 0}};
    for (;;) {
      // Emptied before each poll: Xlib may already have read events into its own queue, where poll
      // on the socket cannot see them.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        hand_on(event);
      }
      std::uint64_t woken = 0;
      // The eventfd is non-blocking, so this read fails at once unless the destructor has written
      // to it.
      if (::read(wake_fd, &woken, sizeof woken) == sizeof woken) return;
      // Any event restarts the wait, so the grab is renewed only after a quiet 50 ms.
      const int polled = ::poll(fds.data(), fds.size(), kRegrabMs);
      if (polled < 0 && errno != EINTR) return;
      if (polled == 0) {
        grab(display, window);
        XFlush(display);
      }
    }
  }

  void hand_on(const XEvent& event) {
    HeldPointerEvent out;
    if (event.type == MotionNotify) {
      out.at = {event.xmotion.x, event.xmotion.y};
      out.buttons = buttons_of(event.xmotion.state) | side_buttons;
      out.modifiers = modifiers_of(event.xmotion.state);
      relay->relay(window, out);
      return;
    }
    if (event.type != ButtonPress && event.type != ButtonRelease) return;
    const XButtonEvent& button = event.xbutton;
    const bool press = event.type == ButtonPress;
    out.at = {button.x, button.y};
    out.modifiers = modifiers_of(button.state);
    // Buttons 4 and 5 turn the wheel away from and toward the user, 6 and 7 tilt it; each press is a notch.
    if (button.button >= 4 && button.button <= 7) {
      // The release belongs to the same notch, which would otherwise count twice.
      if (!press) return;
      out.kind = HeldPointerEvent::Kind::wheel;
      out.wheel_y = button.button == 4 ? -1 : button.button == 5 ? 1 : 0;
      out.wheel_x = button.button == 6 ? -1 : button.button == 7 ? 1 : 0;
      out.buttons = buttons_of(button.state) | side_buttons;
      relay->relay(window, out);
      return;
    }
    const std::uint32_t bit = button_bit(button.button);
    if (bit == 0) return;
    if (bit >= 8) side_buttons = press ? side_buttons | bit : side_buttons & ~bit;
    // X's state is the one before the event.
    std::uint32_t held = buttons_of(button.state) | side_buttons;
    // With left held, pressing right gives 1 | 2 = 3; releasing left then gives 3 & ~1 = 2.
    held = press ? held | bit : held & ~bit;
    out.kind = press ? HeldPointerEvent::Kind::press : HeldPointerEvent::Kind::release;
    out.button = int(button.button);
    out.buttons = held;
    relay->relay(window, out);
  }
};

X11PointerRelay::X11PointerRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
X11PointerRelay::~X11PointerRelay() = default;

NativeWindow X11PointerRelay::window() const { return impl_->window; }

Result<std::unique_ptr<X11PointerRelay>> X11PointerRelay::start(const std::string& display_name, NativeWindow window,
                                                                HeldPointerRelay& relay) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->display == nullptr) return fail("clip_failed", "cannot open the X display for the pointer grab");
  impl->window = Window(window);
  impl->relay = &relay;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail("clip_failed", "cannot make the pointer grab's wake-up");
  const int result = grab(impl->display, impl->window);
  if (result == AlreadyGrabbed || result == GrabFrozen)
    return fail("grab_refused", "another program holds the pointer");
  if (result != GrabSuccess)
    return fail("clip_failed", "the pointer grab failed (X grab status " + std::to_string(result) + ")");
  XSync(impl->display, False);
  // The thread keeps this plain pointer; moving the unique_ptr below leaves the Impl at the same
  // address.
  Impl* running = impl.get();
  try {
    impl->thread = tovix::spawn_named("capture-pointer-relay", [running] { running->run(); });
  } catch (const std::system_error& refused) {
    return fail("clip_failed", std::string("the pointer grab's thread: ") + refused.what());
  }
  return std::unique_ptr<X11PointerRelay>(new X11PointerRelay(std::move(impl)));
}

}  // namespace tovix::platform
