#pragma once
// Test support: a plain top-level X window on a connection of its own, shown and waited for. Under a window
// manager (XWayland's included) a window is mapped only when the manager says so, and focusing it before then fails
// with BadMatch: the window waits until it is viewable, and reads its place from the server afterwards, as the
// manager may have put it elsewhere.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros (None, Bool) break gtest's headers: include this after them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tovix::platform::testing {

class XTestWindow {
 public:
  XTestWindow(const std::string& display_name, int x, int y, unsigned width, unsigned height,
              const std::string& instance) {
    display_ = XOpenDisplay(display_name.c_str());
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>("Chromium")};
    XSetClassHint(display_, window_, &hint);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    mapped_ = wait_viewable();
  }
  ~XTestWindow() {
    if (display_) XCloseDisplay(display_);
  }
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  bool ok() const { return display_ != nullptr && mapped_; }
  Window id() const { return window_; }
  void focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  // Asks for the events of `mask` (StructureNotifyMask stays), recorded from now on.
  void listen(long mask) {
    XSelectInput(display_, window_, StructureNotifyMask | mask);
    XSync(display_, False);
    drain();
    received_.clear();
  }
  // The types of the events that came since listen() (MapNotify and the like included).
  std::vector<int> received() {
    XSync(display_, False);
    drain();
    return received_;
  }
  // Asks for a new place and size, as a program does that resizes its window; the manager decides.
  void move_resize(int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(display_, window_, x, y, width, height);
    XSync(display_, False);
  }
  // Gone, as when its program closes it.
  void destroy() {
    XDestroyWindow(display_, window_);
    XSync(display_, False);
  }
  // Where it is on the screen now: left, top, right, bottom.
  struct Place {
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  Place place() {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window_, &attributes);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, x + attributes.width, y + attributes.height};
  }

 private:
  bool wait_viewable() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable) {
        // The manager's configure follows its map: one more round trip lets it land.
        XSync(display_, False);
        return true;
      }
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void drain() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      received_.push_back(event.type);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  bool mapped_ = false;
  std::vector<int> received_;
};

}  // namespace tovix::platform::testing
