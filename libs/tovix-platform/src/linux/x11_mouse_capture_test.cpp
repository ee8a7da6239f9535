// The X11 capture backend against a real X server of the test's own, driven by xdotool as a person would drive it.

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include "tovix/platform/testing/x_window.hpp"

#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/mouse_capture.hpp"
#include "tovix/platform/testing/xvfb_server.hpp"

namespace tovix::platform {
namespace {

using tovix::eventually;

int xdotool(const std::string& display, const std::string& args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and xdotool are needed";
    ASSERT_TRUE(server_.display()) << "Xvfb did not start";
    auto made = make_x11_capture_backend(*server_.display());
    ASSERT_TRUE(made) << made.error();
    backend_ = std::move(*made);
  }
  const std::string& display() const { return *server_.display(); }

  testing::XvfbServer server_;
  std::unique_ptr<CaptureBackend> backend_;
};

TEST(X11CaptureBackend, WithoutAnXServerSaysSo) {
  auto made = make_x11_capture_backend(":65000");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, "no_display");
}

TEST_F(X11Capture, KnowsTheWindowItsPlaceTheFocusAndTheDpi) {
  testing::XTestWindow window(display(), 100, 120, 400, 300, "tmp_x_launch-mapping.html");
  ASSERT_TRUE(window.ok());
  window.focus();
  EXPECT_EQ(backend_->find_window_by_class_suffix("launch-mapping.html").value(), window.id());
  EXPECT_FALSE(backend_->find_window_by_class_suffix("launch-main.html"));
  auto rect = backend_->client_rect_on_screen(window.id());
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ(*rect, (ScreenRect{100, 120, 500, 420}));
  EXPECT_EQ(backend_->foreground_window(), window.id());
  EXPECT_EQ(backend_->dpi_for_window(window.id()), 96u) << "no Xft.dpi set";
  EXPECT_FALSE(backend_->client_rect_on_screen(0x3fffff));
}

TEST_F(X11Capture, KeepsTheCursorInsideTheClipAndWarpsIt) {
  ASSERT_TRUE(backend_->warp_cursor({800, 500}));
  EXPECT_EQ(backend_->cursor_pos().value(), (ScreenPoint{800, 500}));

  const ScreenRect clip{200, 150, 600, 450};
  ASSERT_TRUE(backend_->clip_cursor(&clip, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), clip);
  // A clip brings the cursor inside; the user's moves then stop at its edges, in every direction.
  auto inside = [&] {
    auto at = backend_->cursor_pos().value();
    return at.x >= clip.left && at.x < clip.right && at.y >= clip.top && at.y < clip.bottom;
  };
  EXPECT_TRUE(inside());
  for (const char* move : {"700 600", "-- -900 -800", "57 -41", "-- 3001 -43", "-- -31 3007"}) {
    ASSERT_EQ(xdotool(display(), std::string("mousemove_relative ") + move), 0);
    EXPECT_TRUE(inside()) << move << " left the clip at " << backend_->cursor_pos()->x << ","
                          << backend_->cursor_pos()->y;
  }
  ASSERT_TRUE(backend_->warp_cursor({400, 300}));
  EXPECT_EQ(backend_->cursor_pos().value(), (ScreenPoint{400, 300}));

  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), (ScreenRect{0, 0, 1600, 1000})) << "no clip reads as the screen";
  ASSERT_EQ(xdotool(display(), "mousemove_relative 900 650"), 0);
  EXPECT_FALSE(inside());
}

// Held for raw reading, the pointer is grabbed in the window under the clip: no other program can take it, the
// cursor stays in, and the confinement in force is that window's.
TEST_F(X11Capture, AHeldClipGrabsThePointerInItsWindow) {
  testing::XTestWindow window(display(), 300, 200, 400, 300, "tmp_x_launch-mapping.html");
  ASSERT_TRUE(window.ok());
  testing::XTestWindow other(display(), 1000, 600, 200, 200, "other");
  ASSERT_TRUE(other.ok());
  const ScreenRect area{300, 200, 700, 500};
  ASSERT_TRUE(backend_->clip_cursor(&area, ClipHold::held));
  EXPECT_EQ(backend_->clip_in_force().value(), area);
  EXPECT_EQ(backend_->cursor_pos().value(), (ScreenPoint{500, 350})) << "brought to the middle";
  EXPECT_FALSE(backend_->pointer_grabbed_elsewhere()) << "the grab is ours";
  Display* menu = XOpenDisplay(display().c_str());
  auto grab = [&] {
    const int result = XGrabPointer(menu, DefaultRootWindow(menu), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                    CurrentTime);
    XSync(menu, False);
    return result;
  };
  EXPECT_EQ(grab(), AlreadyGrabbed);
  for (const char* move : {"900 900", "-- -900 -800"}) {
    // The flush's clip check: another program's grab asked in vain (above) loses the server's confinement.
    EXPECT_EQ(backend_->clip_in_force().value(), area);
    ASSERT_EQ(xdotool(display(), std::string("mousemove_relative ") + move), 0);
    const auto at = backend_->cursor_pos().value();
    EXPECT_TRUE(at.x >= 300 && at.x < 700 && at.y >= 200 && at.y < 500) << move << ": " << at.x << "," << at.y;
    EXPECT_EQ(grab(), AlreadyGrabbed) << "still grabbed after " << move;
  }
  ASSERT_TRUE(backend_->clip_cursor(nullptr, ClipHold::visible));
  EXPECT_EQ(backend_->clip_in_force().value(), (ScreenRect{0, 0, 1600, 1000}));

  // Another program's grab (a menu open) is seen, and refuses a held clip.
  ASSERT_EQ(grab(), GrabSuccess);
  EXPECT_TRUE(backend_->pointer_grabbed_elsewhere());
  auto refused = backend_->clip_cursor(&area, ClipHold::held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "grab_refused");
  XUngrabPointer(menu, CurrentTime);
  XSync(menu, False);
  EXPECT_FALSE(backend_->pointer_grabbed_elsewhere());
  // A press in a window grabs the pointer for that window until the release: the user's drag, not a menu.
  ASSERT_EQ(xdotool(display(), "mousedown 1"), 0);
  EXPECT_FALSE(backend_->pointer_grabbed_elsewhere());
  ASSERT_EQ(xdotool(display(), "mouseup 1"), 0);
  EXPECT_TRUE(backend_->clip_cursor(&area, ClipHold::held));
  XCloseDisplay(menu);
}

// The look for another program's grab runs every 50 ms in "state1": the window under the pointer (the page's)
// must not see the pointer leave and come back, nor lose its focus, each time.
TEST_F(X11Capture, LookingForAnotherProgramsGrabLeavesTheWindowUnderThePointerAlone) {
  testing::XTestWindow window(display(), 300, 200, 400, 300, "tmp_x_launch-mapping.html");
  ASSERT_TRUE(window.ok());
  window.focus();
  ASSERT_TRUE(backend_->warp_cursor({500, 350}));
  ASSERT_EQ(backend_->cursor_pos().value(), (ScreenPoint{500, 350})) << "the warp has landed";
  window.listen(EnterWindowMask | LeaveWindowMask | FocusChangeMask);
  for (int look = 0; look < 5; ++look) EXPECT_FALSE(backend_->pointer_grabbed_elsewhere());
  EXPECT_EQ(window.received(), std::vector<int>{}) << "crossing or focus events reached the window";

  Display* menu = XOpenDisplay(display().c_str());
  ASSERT_EQ(
      XGrabPointer(menu, DefaultRootWindow(menu), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
      GrabSuccess);
  XSync(menu, False);
  EXPECT_TRUE(backend_->pointer_grabbed_elsewhere());
  XUngrabPointer(menu, CurrentTime);
  XSync(menu, False);
  EXPECT_FALSE(backend_->pointer_grabbed_elsewhere());
  XCloseDisplay(menu);
}

TEST_F(X11Capture, DeliversRawMotionButtonsAndTheWheelToTheRegisteredWindow) {
  std::mutex lock;
  std::vector<RawMouse> records;
  std::atomic<NativeWindow> handle{0};
  std::thread worker([&] {
    auto window = backend_->create_raw_input_window();
    ASSERT_TRUE(window) << window.error();
    const std::atomic<bool> never{false};
    ASSERT_TRUE((*window)->register_mouse(never));
    handle = (*window)->handle();
    (*window)->run([&](const RawMouse& record) {
      std::lock_guard guard(lock);
      records.push_back(record);
    });
  });
  ASSERT_TRUE(eventually([&] { return handle.load() != 0; }));
  ASSERT_EQ(xdotool(display(), "mousemove_relative 7 3"), 0);
  ASSERT_EQ(xdotool(display(), "click 3"), 0);
  ASSERT_EQ(xdotool(display(), "click 4"), 0);
  auto seen = [&](auto test) {
    std::lock_guard guard(lock);
    for (const auto& r : records)
      if (test(r)) return true;
    return false;
  };
  EXPECT_TRUE(eventually([&] { return seen([](const RawMouse& r) { return r.last_x == 7 && r.last_y == 3; }); }));
  EXPECT_TRUE(
      eventually([&] { return seen([](const RawMouse& r) { return r.button_flags == raw_button::kRightDown; }); }));
  EXPECT_TRUE(
      eventually([&] { return seen([](const RawMouse& r) { return r.button_flags == raw_button::kRightUp; }); }));
  EXPECT_TRUE(eventually([&] {
    return seen([](const RawMouse& r) { return r.button_flags == raw_button::kWheel && r.button_data == 120; });
  }));
  {
    std::lock_guard guard(lock);
    for (const auto& r : records) EXPECT_EQ(r.flags & RawMouse::kMoveAbsolute, 0) << "xdotool moves relatively";
  }

  // After the removal nothing more arrives; the close ends the loop.
  ASSERT_TRUE(backend_->unregister_mouse(handle));
  const auto before = [&] {
    std::lock_guard guard(lock);
    return records.size();
  }();
  ASSERT_EQ(xdotool(display(), "mousemove_relative 4 4"), 0);
  ASSERT_TRUE(backend_->post_close(handle));
  worker.join();
  EXPECT_EQ(records.size(), before);
  EXPECT_FALSE(backend_->post_close(handle)) << "the window is gone";
}

}  // namespace
}  // namespace tovix::platform
