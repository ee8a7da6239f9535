// The mapping capture on a Wayland desktop, as a person there has it: a headless sway with XWayland
// (tovix/platform/testing/sway_session.hpp), a real Chromium showing the mapping window through the browser host,
// the mouse moved and clicked through the compositor, and the compositor's own cursor read back.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "capture/mapping_native_capture.hpp"
#include "capture/native_window.hpp"
#include "capture/shell_outputs.hpp"
#include "capture/tick_pacer.hpp"
#include "shell_fixture_assets.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/testing/sway_session.hpp"
#include "tovix/shell/shell.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

#ifndef TOVIX_WAYLAND_RIG_CLIENT
#define TOVIX_WAYLAND_RIG_CLIENT ""
#endif

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;
using tovix::eventually;
using tovix::platform::ScreenPoint;
using tovix::platform::ScreenRect;
using tovix::platform::testing::SwaySession;

// A window's title, which the fixture page sets to what it saw (Chromium gives it as _NET_WM_NAME).
std::string title_of(const std::string& display_name, unsigned long window) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return {};
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False), utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == utf8 && format == 8) title.assign(reinterpret_cast<const char*>(data), items);
    XFree(data);
  }
  XCloseDisplay(display);
  return title;
}

class CaptureOnXWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v chromium >/dev/null") != 0) GTEST_SKIP() << "chromium is needed";
    session_ = std::make_unique<SwaySession>(TOVIX_WAYLAND_RIG_CLIENT);
    if (session_->skip_reason()) GTEST_SKIP() << *session_->skip_reason();
    ASSERT_TRUE(session_->ready()) << "the Wayland session did not come up";
    // The session's environment as GNOME gives it, DISPLAY and WAYLAND_DISPLAY both: the program's Chromium must
    // still be an X client. Chromium has a home and a temporary folder of this test's own, removed at the end (it
    // leaves its caches and a file of its own there).
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
      if (const char* value = std::getenv(name)) saved_env_.emplace_back(name, value);
    ::setenv("DISPLAY", session_->display()->c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", session_->wayland_display()->c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", session_->runtime_dir().c_str(), 1);
    const char* tmp = std::getenv("TMPDIR");
    ASSERT_TRUE(tmp);
    tmpdir_ = tmp;
    browser_home_ = std::filesystem::path(tmpdir_) / "browser-home";
    std::filesystem::create_directories(browser_home_ / "tmp");
    ::setenv("HOME", browser_home_.c_str(), 1);
    ::setenv("TMPDIR", (browser_home_ / "tmp").c_str(), 1);

    auto made = tovix::platform::make_x11_capture_backend(*session_->display());
    ASSERT_TRUE(made) << made.error();
    backend_ = std::move(*made);
    tovix::shell::AppContext context;
    context.identifier = "com.wexlo.tovix.test";
    context.assets = &tovix::shell_fixture::assets();
    // As the program has it: the main window's browser holds the DevTools pipe, the mapping window is a later one
    // (which that browser opens at the size of its first).
    tovix::shell::WindowSettings main_window;
    main_window.label = "main";
    main_window.page = "pointer.html";
    main_window.size = {400, 300};
    context.windows.push_back(main_window);
    tovix::shell::ShellOptions options;
    options.host = tovix::shell::make_browser_host({.chromium = "chromium", .data_dir = {}, .exit_grace = 5s});
    shell_ = tovix::shell::Shell::create(std::move(context), std::move(options)).value();
    loop_ = std::thread([this] { shell_->run(); });
    tovix::shell::WindowSettings mapping;
    mapping.label = "mapping";
    mapping.page = "pointer.html";
    mapping.size = {400, 300};
    mapping.decorations = false;
    // Once the main window's browser holds the profile (its page came over the pipe), which a later window's
    // Chromium then only hands its window to.
    ASSERT_TRUE(eventually(
        [&] {
          auto main_window = backend_->find_window_by_class_suffix("_blank");
          return main_window && title_of(*session_->display(), *main_window) == "ready";
        },
        30s))
        << "the main window did not get its page";
    ASSERT_TRUE(shell_->build_window(mapping));

    outputs_.attach(*shell_);
    capture_ = std::make_unique<mapping_native_capture::NativeCapture>(*backend_, outputs_, waiter_);

    const std::string suffix = native_window_class_suffix("mapping");
    ASSERT_TRUE(eventually([&] { return backend_->find_window_by_class_suffix(suffix).has_value(); }, 30s))
        << "Chromium showed no window";
    window_ = *backend_->find_window_by_class_suffix(suffix);
    ASSERT_TRUE(eventually([&] { return title_of(*session_->display(), window_) == "ready"; }, 30s))
        << "the page did not load: " << title_of(*session_->display(), window_);
    // The browser drops a page's clicks for a moment after it showed it: clicks handed to the page until it
    // takes one.
    ASSERT_TRUE(eventually(
        [&] {
          auto mapping_window = shell_->window("mapping");
          if (!mapping_window) return false;
          tovix::shell::PageMouseEvent click{
              .kind = tovix::shell::PageMouseEvent::Kind::press, .x = 5, .y = 5, .button = 1, .buttons = 1};
          (void)mapping_window->send_mouse_event(click);
          click.kind = tovix::shell::PageMouseEvent::Kind::release;
          click.buttons = 0;
          (void)mapping_window->send_mouse_event(click);
          return eventually([&] { return title_of(*session_->display(), window_).starts_with("click 0 5 5"); }, 500ms);
        },
        30s))
        << "the page takes no clicks";
    ASSERT_TRUE(eventually([&] {
      area_ = backend_->client_rect_on_screen(window_).value_or(ScreenRect{});
      return area_.right > area_.left && backend_->foreground_window() == window_;
    })) << "the window was not placed and focused: "
        << area_.left << "," << area_.top << "," << area_.right << "," << area_.bottom << " focus "
        << backend_->foreground_window() << " window " << window_;
    centre_ = {(area_.left + area_.right) / 2, (area_.top + area_.bottom) / 2};
    ASSERT_TRUE(eventually([&] {
      return session_->jump(centre_.x - 50, centre_.y - 50) && session_->jump(centre_.x, centre_.y) &&
             !session_->cursor_outside_x() && backend_->cursor_pos().value_or(ScreenPoint{}) == centre_;
    })) << "the cursor did not reach the window";
  }

  void TearDown() override {
    capture_.reset();
    if (shell_) {
      shell_->request_exit(0);
      if (loop_.joinable()) loop_.join();
      shell_.reset();
    }
    if (!tmpdir_.empty()) ::setenv("TMPDIR", tmpdir_.c_str(), 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_env_) ::setenv(name.c_str(), value.c_str(), 1);
    std::error_code ignored;
    if (!browser_home_.empty()) std::filesystem::remove_all(browser_home_, ignored);
  }

  std::string tmpdir_;
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::filesystem::path browser_home_;
  std::unique_ptr<SwaySession> session_;
  std::unique_ptr<tovix::shell::Shell> shell_;
  std::thread loop_;
  std::unique_ptr<tovix::platform::CaptureBackend> backend_;
  capture::ShellOutputs outputs_;
  capture::PreciseWaiter waiter_;
  std::unique_ptr<mapping_native_capture::NativeCapture> capture_;
  unsigned long window_ = 0;
  ScreenRect area_;
  ScreenPoint centre_;
};

// "state1" on XWayland: the pointer grabbed in the mapping window holds the real cursor there (the whole window:
// XWayland confines to a window, not to the phone's frame in it), the status says so, the page still gets the
// cursor and its clicks through the browser, and a stop lets the cursor go.
TEST_F(CaptureOnXWayland, State1HoldsTheRealCursorInTheWindowAndThePageStillGetsItsClicks) {
  ASSERT_TRUE(capture_->start({.mode = mapping_native_capture::kConfined,
                               .clip = capture::ClientRect{50, 50, 200, 150},
                               .flush_hz = 500,
                               .window = window_}));
  const auto status = capture_->status();
  EXPECT_EQ(status["clipHold"], "unchecked") << "no hold is claimed before the cursor meets the window's edge";
  EXPECT_EQ(status["clipActual"], nlohmann::ordered_json::array({0, 0, SwaySession::kWidth, SwaySession::kHeight}));
  EXPECT_EQ(status["clipExpected"],
            nlohmann::ordered_json::array({area_.left + 50, area_.top + 50, area_.left + 250, area_.top + 200}));

  int escaped = 0;
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(session_->move(20, 0));
    if (session_->cursor_outside_x()) ++escaped;
  }
  const ScreenPoint pushed = backend_->cursor_pos().value_or(ScreenPoint{});
  std::printf("state1: pushed 30 x 20 px right from %d,%d; the cursor at %d,%d in the window [%d,%d,%d,%d], "
              "outside it %d times\n",
              centre_.x, centre_.y, pushed.x, pushed.y, area_.left, area_.top, area_.right, area_.bottom, escaped);
  EXPECT_EQ(escaped, 0) << "the real cursor left the window";
  EXPECT_EQ(pushed.x, area_.right - 1);
  // Stopped at the edge, seen by the flush's next check: the window's bounds are what holds the cursor.
  EXPECT_TRUE(eventually([&] { return capture_->status()["clipHold"] == "window"; }));
  EXPECT_EQ(capture_->status()["clipActual"],
            nlohmann::ordered_json::array({area_.left, area_.top, area_.right, area_.bottom}));

  ASSERT_TRUE(session_->move(-150, -50));
  ASSERT_TRUE(eventually([&] { return backend_->cursor_pos().value_or(pushed) != pushed; }));
  const ScreenPoint at = backend_->cursor_pos().value_or(ScreenPoint{});
  ASSERT_TRUE(session_->click());
  const std::string clicked = "click 0 " + std::to_string(at.x - area_.left) + " " + std::to_string(at.y - area_.top) +
                              " trusted true moves true";
  EXPECT_TRUE(eventually([&] { return title_of(*session_->display(), window_) == clicked; }))
      << "the page saw " << title_of(*session_->display(), window_) << ", not " << clicked;

  capture_->stop();
  EXPECT_EQ(capture_->status()["clipActual"],
            nlohmann::ordered_json::array({0, 0, SwaySession::kWidth, SwaySession::kHeight}));
  for (int i = 0; i < 60 && !session_->cursor_outside_x(); ++i) ASSERT_TRUE(session_->move(20, 0));
  EXPECT_TRUE(session_->cursor_outside_x()) << "stopped, the cursor goes where it is pushed";
}

// The page switches between aiming ("state2") and not ("state1") as the engine tells it, as often as the player
// aims: every switch resolves, and after each the real cursor stays in the window when pushed past its edge.
TEST_F(CaptureOnXWayland, EverySwitchBetweenTheModesResolvesAndKeepsTheCursorHeld) {
  const auto start = [&](std::uint8_t mode) {
    return capture_->start(
        {.mode = mode, .clip = capture::ClientRect{50, 50, 200, 150}, .flush_hz = 500, .window = window_});
  };
  ASSERT_TRUE(start(mapping_native_capture::kConfined));
  // The session's first hold comes a moment after the grab: XWayland asks the compositor on a connection of its own.
  ASSERT_TRUE(eventually([&] {
    const bool out = !session_->move(600, 0) || session_->cursor_outside_x();
    return session_->jump(centre_.x, centre_.y) && !out;
  }));
  constexpr int kSwitches = 20;
  int resolved = 0, escaped = 0;
  for (int i = 0; i < 2 * kSwitches; ++i) {
    const std::uint8_t mode = i % 2 == 0 ? mapping_native_capture::kRawMotion : mapping_native_capture::kConfined;
    auto switched = start(mode);
    EXPECT_TRUE(switched) << "switch " << i << ": " << switched.error();
    if (!switched) continue;
    ++resolved;
    const bool out = !session_->move(600, 0) || session_->cursor_outside_x();
    if (out) ++escaped, ADD_FAILURE() << "switch " << i << " to state" << int(mode) << ": the real cursor left";
    ASSERT_TRUE(session_->jump(centre_.x, centre_.y));
  }
  std::printf("switches through the capture: %d of %d resolved, the real cursor out of the window %d times\n", resolved,
              2 * kSwitches, escaped);
  capture_->stop();
}

}  // namespace
}  // namespace tovix_lib
