// The mapping capture on a real X server of the test's own, through the program's commands on a running shell:
// xdotool moves and clicks as a person would, and the cursor, the clip and the counters are read back. A plain X
// window with the class Chromium would give the mapping window's app window stands in for it.

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "app/lifecycle.hpp"
#include "capture/mapping_native_capture.hpp"
#include "capture/mapping_window.hpp"
#include "capture/native_window.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/testing/xvfb_server.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include "tovix/platform/testing/x_window.hpp"

namespace tovix_lib {
namespace {

using tovix::eventually;
using tovix::shell::Shell;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

int xdotool(const std::string& display, const std::string& args) {
  return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

class X11Display {
 public:
  explicit X11Display(const std::string& name) : name_(name), display_(XOpenDisplay(name.c_str())) {}
  ~X11Display() {
    windows_.clear();
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // A shown, focused top-level window whose class instance ends like this run's window of that label.
  Window make_window(int x, int y, unsigned w, unsigned h, const std::string& label = "mapping") {
    auto& window = windows_.emplace_back(std::make_unique<tovix::platform::testing::XTestWindow>(
        name_, x, y, w, h, "tmp_tovix-browser_" + native_window_class_suffix(label)));
    EXPECT_TRUE(window->ok());
    window->focus();
    return window->id();
  }
  void make_mapping_window(int x, int y, unsigned w, unsigned h) { make_window(x, y, w, h); }
  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  std::pair<int, int> pointer() {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }
  // Another program's pointer grab, as an open menu holds it.
  int grab_pointer() {
    const int result = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    XSync(display_, False);
    return result;
  }
  void ungrab_pointer() {
    XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
  }

 private:
  std::string name_;
  Display* display_;
  std::vector<std::unique_ptr<tovix::platform::testing::XTestWindow>> windows_;
};

class CaptureOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0)
      GTEST_SKIP() << "Xvfb and xdotool are needed";
    ASSERT_TRUE(server().display());
    // Before the process's capture first looks for its display.
    ::setenv("DISPLAY", server().display()->c_str(), 1);
    x_ = std::make_unique<X11Display>(*server().display());
    ASSERT_TRUE(x_->ok());
    x_->make_mapping_window(200, 150, 400, 600);
    running_ = std::make_unique<RunningShell>(
        testing::app_shell(dir_.path(),
                           {.then = [](Shell& shell) { shell.on_window_event(mapping_window::on_window_event); }}),
        std::vector<std::string>{"main"}, grace_);
    main_ = PageClient::page(*running_);
    ASSERT_EQ(call("mapping_window_open", R"({"args":{"width":400,"height":600}})")["ok"], true);
    mapping_ = PageClient::page(*running_, "mapping");
    ASSERT_TRUE(mapping_);
    testing::await_page(*mapping_);
  }

  nlohmann::json call(std::string_view command, std::string_view args = "{}") {
    return testing::call_command(*main_, ++last_id_, command, args);
  }

  nlohmann::json status() { return call("mapping_native_capture_status")["result"]; }
  const std::string& display() { return *server().display(); }
  // Made before the process's capture and so ended after it: the capture's connections close while the server is
  // still there.
  static tovix::platform::testing::XvfbServer& server() {
    static tovix::platform::testing::XvfbServer instance;
    return instance;
  }
  // Reads the mapping page's events until `done` says enough (or two seconds pass without one).
  void read_mapping_events(const std::function<bool(const nlohmann::json&)>& done) {
    while (true) {
      boost::beast::error_code error;
      auto text = mapping_->read(error);
      ASSERT_TRUE(text) << "no more events: " << error.message();
      if (done(nlohmann::json::parse(*text))) return;
    }
  }

  std::chrono::milliseconds grace_{100};  // the shell's reconnect grace
  testing::TempDir dir_;
  std::unique_ptr<X11Display> x_;
  std::unique_ptr<RunningShell> running_;
  std::unique_ptr<PageClient> main_, mapping_;
  int last_id_ = 0;
};

TEST_F(CaptureOnX, ConfinesSumsRawMotionWarpsAndLetsGoAtTheEnd) {
  // "state1": the cursor stays inside the requested part of the window, whichever way the user pushes.
  auto started = call("mapping_native_capture_start",
                      R"({"args":{"mode":"state1","clip":{"x":50,"y":40,"width":200,"height":300},"flushHz":500}})");
  ASSERT_EQ(started["ok"], true) << started;
  auto s = status();
  EXPECT_EQ(s["clipExpected"], nlohmann::json::array({250, 190, 450, 490}));
  EXPECT_EQ(s["clipActual"], s["clipExpected"]);
  for (const char* push : {"900 900", "-- -900 -900", "-- 900 -900"}) {
    ASSERT_EQ(xdotool(display(), std::string("mousemove_relative ") + push), 0);
    const auto [x, y] = x_->pointer();
    EXPECT_TRUE(x >= 250 && x < 450 && y >= 190 && y < 490) << push << ": " << x << "," << y;
  }

  // "state2": raw motion is summed into the counters and reaches the page; a cursor near the edge is warped back.
  ASSERT_EQ(call("mapping_native_capture_start", R"({"args":{"mode":"state2","flushHz":1000}})")["ok"], true);
  ASSERT_TRUE(eventually([&] { return status()["rawRegOwnerGen"] == 1; }));
  EXPECT_EQ(status()["clipActual"], nlohmann::json::array({200, 150, 600, 750}));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(xdotool(display(), "mousemove_relative 3 2"), 0);
  ASSERT_TRUE(eventually([&] { return status()["relSamples"].get<int>() >= 5; })) << status();
  std::int64_t dx = 0;
  read_mapping_events([&](const nlohmann::json& m) {
    if (m.value("event", "") == "tovix://mapping-native-motion") dx += m["payload"]["dx"].get<std::int64_t>();
    return dx >= 15;
  });
  EXPECT_EQ(dx, 15);
  ASSERT_EQ(xdotool(display(), "click 1"), 0);
  read_mapping_events([](const nlohmann::json& m) {
    return m.value("event", "") == "tovix://mapping-native-button" && m["payload"]["type"] == "up";
  });
  ASSERT_EQ(xdotool(display(), "mousemove 203 400"), 0);  // within the margin of the left edge
  ASSERT_TRUE(eventually([&] {
    return x_->pointer() == std::pair{400, 450};
  })) << "the warp was not seen by XQueryPointer";
  EXPECT_GE(status()["warps"].get<int>(), 1);

  // The program's exit lifts the clip while the capture still runs.
  on_run_event(running_->shell(), {tovix::shell::RunEventKind::exit});
  s = status();
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["lastForceRelease"], "app-exit");
  EXPECT_EQ(s["clipActual"], nlohmann::json::array({0, 0, 1600, 1000}));
  ASSERT_EQ(xdotool(display(), "mousemove_relative 900 500"), 0);
  EXPECT_GE(x_->pointer().first, 600) << "the cursor leaves the window again";
  ASSERT_EQ(call("mapping_native_capture_stop")["ok"], true);
  EXPECT_EQ(status()["detachedRawWorkers"], 0);
}

// A pointer that jumps (a tablet, a touch screen, a virtual machine's pointer) passes the barriers that hold a
// mouse: a cursor found outside the clip is brought back while the clip is in force.
TEST_F(CaptureOnX, AnAbsoluteJumpOutOfTheClipIsBroughtBack) {
  auto started = call("mapping_native_capture_start",
                      R"({"args":{"mode":"state1","clip":{"x":50,"y":40,"width":200,"height":300},"flushHz":500}})");
  ASSERT_EQ(started["ok"], true) << started;
  ASSERT_EQ(xdotool(display(), "mousemove 1500 900"), 0);
  EXPECT_TRUE(eventually([&] {
    const auto [x, y] = x_->pointer();
    return x >= 250 && x < 450 && y >= 190 && y < 490;
  })) << "the cursor stays at "
      << x_->pointer().first << "," << x_->pointer().second;
  ASSERT_EQ(call("mapping_native_capture_stop")["ok"], true);
}

// Another program's grab (its menu open) takes the user there, as a lost focus does: the clip is lifted while it
// lasts, and a start that needs the pointer held is refused with a reason the page can tell.
TEST_F(CaptureOnX, AnotherProgramsGrabPausesTheCaptureLikeALostFocus) {
  const nlohmann::json clip = nlohmann::json::array({250, 190, 450, 490}),
                       whole_screen = nlohmann::json::array({0, 0, 1600, 1000});
  auto started = call("mapping_native_capture_start",
                      R"({"args":{"mode":"state1","clip":{"x":50,"y":40,"width":200,"height":300},"flushHz":500}})");
  ASSERT_EQ(started["ok"], true) << started;
  ASSERT_EQ(status()["clipActual"], clip);
  ASSERT_EQ(x_->grab_pointer(), GrabSuccess);
  ASSERT_TRUE(eventually([&] { return status()["clipActual"] == whole_screen; })) << status();
  ASSERT_EQ(xdotool(display(), "mousemove 300 300"), 0);
  ASSERT_EQ(xdotool(display(), "mousemove_relative 900 500"), 0);
  EXPECT_GE(x_->pointer().first, 1000) << "the cursor reaches the other program's menu";

  auto held = call("mapping_native_capture_start", R"({"args":{"mode":"state2","flushHz":500}})");
  EXPECT_EQ(held["ok"], false);
  EXPECT_TRUE(held["error"].get<std::string>().starts_with("native_capture_grab_refused: ")) << held;
  ASSERT_EQ(call("mapping_native_capture_stop")["ok"], true);

  x_->ungrab_pointer();
  ASSERT_EQ(call("mapping_native_capture_start",
                 R"({"args":{"mode":"state1","clip":{"x":50,"y":40,"width":200,"height":300},"flushHz":500}})")["ok"],
            true);
  EXPECT_TRUE(eventually([&] { return status()["clipActual"] == clip; })) << "the clip is back once it ends";
  ASSERT_EQ(call("mapping_native_capture_stop")["ok"], true);
}

// A reconnect grace far longer than the test: whatever happens, happens before the window is destroyed.
class CaptureOnXWithALongGrace : public CaptureOnX {
 protected:
  CaptureOnXWithALongGrace() { grace_ = std::chrono::seconds(60); }
};

// The mapping window closed from the window manager: its page's socket closes, and the window's record waits out
// the reconnect grace. The user's mouse does not wait: the clip is lifted and the raw input stops at once.
TEST_F(CaptureOnXWithALongGrace, APageWhoseSocketClosesReleasesTheCaptureWithoutWaitingOutTheGrace) {
  auto started = call("mapping_native_capture_start", R"({"args":{"mode":"state2","flushHz":1000}})");
  ASSERT_EQ(started["ok"], true) << started;
  ASSERT_TRUE(eventually([&] { return status()["rawRegOwnerGen"] == 1; }));
  EXPECT_EQ(status()["clipActual"], nlohmann::json::array({200, 150, 600, 750}));
  mapping_->close();
  ASSERT_TRUE(eventually([&] { return status()["lastForceRelease"] == "page-disconnected"; })) << status();
  EXPECT_TRUE(running_->shell().window("mapping")) << "the window's record keeps its grace";
  auto s = status();
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["clipActual"], nlohmann::json::array({0, 0, 1600, 1000}));
  EXPECT_EQ(s["rawRegOwnerGen"], 0);
  const auto samples = s["relSamples"];
  ASSERT_EQ(xdotool(display(), "mousemove_relative 900 500"), 0);
  EXPECT_GE(x_->pointer().first, 600) << "the cursor leaves the window";
  EXPECT_EQ(status()["relSamples"], samples);
}

// The probe, like the mapping capture, lets go of the cursor while another window has the focus: X keeps pointer
// barriers across a focus change, so a clip left in force would trap the cursor in a window the user left.
TEST_F(CaptureOnX, TheProbeLiftsItsClipAndStopsRecentringWhileItsWindowLacksTheFocus) {
  const Window probe_window = x_->make_window(100, 100, 400, 300, "native-probe");
  const Window other = x_->make_window(900, 500, 300, 300, "other");
  x_->focus(probe_window);
  ASSERT_EQ(call("native_probe_window_open")["ok"], true);
  auto probe_page = PageClient::page(*running_, "native-probe");
  ASSERT_TRUE(probe_page);
  testing::await_page(*probe_page);
  const auto stats = [&] { return call("native_probe_stats")["result"]; };
  const nlohmann::json whole_screen = nlohmann::json::array({0, 0, 1600, 1000});

  auto started = call("native_probe_start",
                      R"({"args":{"mode":"state1","clip":{"x":50,"y":50,"width":200,"height":100},"flushHz":500}})");
  ASSERT_EQ(started["ok"], true) << started;
  const nlohmann::json clip = nlohmann::json::array({150, 150, 350, 250});
  EXPECT_EQ(stats()["clipActual"], clip);
  x_->focus(other);
  ASSERT_TRUE(eventually([&] { return stats()["clipActual"] == whole_screen; })) << stats();
  ASSERT_EQ(xdotool(display(), "mousemove 300 200"), 0);
  ASSERT_EQ(xdotool(display(), "mousemove_relative 600 300"), 0);
  EXPECT_EQ(x_->pointer(), (std::pair{900, 500})) << "the cursor leaves the window the user left";
  x_->focus(probe_window);
  ASSERT_TRUE(eventually([&] { return stats()["clipActual"] == clip; })) << "the clip comes back with the focus";

  // "state2": no warp back to the middle of a window that lacks the focus.
  ASSERT_EQ(call("native_probe_start", R"({"args":{"mode":"state2","flushHz":1000}})")["ok"], true);
  ASSERT_TRUE(eventually([&] { return stats()["clipActual"] == nlohmann::json::array({100, 100, 500, 400}); }));
  x_->focus(other);
  ASSERT_TRUE(eventually([&] { return stats()["clipActual"] == whole_screen; })) << stats();
  const auto warps = stats()["warps"];
  ASSERT_EQ(xdotool(display(), "mousemove 1000 600"), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < deadline) EXPECT_EQ(x_->pointer(), (std::pair{1000, 600}));
  EXPECT_EQ(stats()["warps"], warps);
  EXPECT_EQ(call("native_probe_stop")["ok"], true);
  EXPECT_EQ(stats()["clipActual"], whole_screen);
}

}  // namespace
}  // namespace tovix_lib
