// The mapping window's commands and the window hook on a running shell (host `none`), with pages played by the
// shell's test client.

#include "capture/mapping_window.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "capture/mapping_native_capture.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib {
namespace {

using tovix::eventually;
using tovix::shell::Shell;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

// The order of the fields matters: the shell is started on the folder and the page connects to the
// shell, so each is built after what it needs and destroyed before it.
class MappingWindow : public ::testing::Test {
 protected:
  // Sends a command as the main page under a fresh id, starting at 1. Messages met while waiting
  // for the reply are kept in main_seen_, so a test can still find an event that came first.
  nlohmann::json call(std::string_view command, std::string_view args = "{}") {
    return testing::call_command(*main_, ++last_id_, command, args, &main_seen_);
  }

  // The next message to a page that matches `wanted`, skipping others.
  static std::optional<nlohmann::json> next_matching(PageClient& page,
                                                     const std::function<bool(const nlohmann::json&)>& wanted) {
    // Gives up after 20 messages that do not match. Skipped messages are dropped, so a test must
    // ask for directives in the order they are sent.
    for (int i = 0; i < 20; ++i) {
      boost::beast::error_code error;
      auto text = page.read(error);
      if (!text) return std::nullopt;
      auto message = nlohmann::json::parse(*text);
      if (wanted(message)) return message;
    }
    return std::nullopt;
  }
  static auto directive(const char* op) {
    // The key is checked first because operator[] on a const json object must not be given a
    // missing key.
    return [op](const nlohmann::json& m) { return m.contains("window") && m["window"] == op; };
  }

  testing::TempDir dir;
  RunningShell running{
      testing::app_shell(dir.path(),
                         {.then = [](Shell& shell) { shell.on_window_event(mapping_window::on_window_event); }}),
      {"main"}};
  std::unique_ptr<PageClient> main_ = [this] {
    auto page = PageClient::page(running);
    testing::await_page(*page);
    return page;
  }();
  std::vector<nlohmann::json> main_seen_;  // what the main page got besides the replies
  int last_id_ = 0;
};

TEST_F(MappingWindow, OpensOnceResizesToTheAspectBelowItsHeaderAndClosesWithItsTidyUp) {
  ASSERT_TRUE(main_);
  EXPECT_EQ(call("mapping_window_open", R"({"args":{"width":0,"height":864}})")["error"], "mapping_window_bad_size");
  // The aspect is a valid one, so the null result comes from the missing window and not from a
  // refused argument.
  EXPECT_EQ(call("mapping_window_resize", R"({"args":{"aspect":0.5}})")["result"], nullptr)
      << "no window: nothing to do";
  EXPECT_EQ(call("mapping_window_close")["result"], nullptr);

  ASSERT_EQ(call("mapping_window_open", R"({"args":{"width":504,"height":864}})")["ok"], true);
  auto window = running.shell().window("mapping");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->is_visible().value(), false) << "the page shows it";
  EXPECT_EQ(window->inner_size().value(), (tovix::shell::PhysicalSize{504, 864}));
  const auto settings = mapping_window::mapping_window_settings(504, 864);
  EXPECT_FALSE(settings.decorations);
  EXPECT_TRUE(settings.centered);
  EXPECT_EQ(settings.min_size, (tovix::shell::LogicalSize{280, 280}));
  EXPECT_EQ(settings.background, (tovix::shell::Rgba{14, 15, 18, 255}));

  auto mapping = PageClient::page(running, "mapping");
  ASSERT_TRUE(mapping);
  testing::await_page(*mapping);
  // Open again while it exists: resized and focused, not built again.
  EXPECT_EQ(call("mapping_window_open", R"({"args":[600,900]})")["ok"], true);
  auto resized = next_matching(*mapping, directive("setSize"));
  ASSERT_TRUE(resized);
  EXPECT_EQ((*resized)["width"], 600);
  // Read after setSize on purpose: looking for the focus first would have thrown the resize away.
  EXPECT_TRUE(next_matching(*mapping, directive("focus")));
  // The size is checked even when the window already exists.
  EXPECT_EQ(call("mapping_window_open", R"({"args":{"width":-1,"height":900}})")["error"], "mapping_window_bad_size");

  // The page reports 864 logical pixels at scale 1.5: the area below the 28-pixel header gets the aspect.
  mapping->send(R"({"window":"metrics","args":{"innerWidth":576,"innerHeight":864,"scale":1.5}})");
  // The metrics travel on the mapping page's connection and the resize command on the main page's,
  // so nothing orders the two. Waiting for the new scale makes sure the resize works from the
  // reported height.
  ASSERT_TRUE(eventually([&] { return window->scale_factor().value_or(0) == 1.5; }));
  // Negative zero is refused like zero, and the last case also shows that the aspect may be given
  // by position.
  for (const char* bad : {R"({"args":{"aspect":0}})", R"({"args":{"aspect":-1}})", R"({"args":[-0.0]})"})
    EXPECT_EQ(call("mapping_window_resize", bad)["error"], "mapping_window_bad_aspect") << bad;
  EXPECT_EQ(call("mapping_window_resize", R"({"args":{"aspect":0.5625}})")["ok"], true);
  resized = next_matching(*mapping, directive("setSize"));
  ASSERT_TRUE(resized);
  // The height stays 864 and the header takes 28 of it, so the width is (864 - 28) * 0.5625 =
  // 470.25. The fraction is kept, not rounded.
  EXPECT_DOUBLE_EQ((*resized)["width"].get<double>(), 470.25);
  EXPECT_DOUBLE_EQ((*resized)["height"].get<double>(), 864);
  // A height of 20 is less than the header, so the plain formula would give (20 - 28) * 0.5625 =
  // -4.5; the result is held at 1.
  EXPECT_DOUBLE_EQ(mapping_window::width_for_aspect(0.5625, 20), 1) << "never below one pixel";

  // Closing: the page is told to close, the main window hears of it, the capture is force-released.
  EXPECT_EQ(call("mapping_window_close")["ok"], true);
  EXPECT_TRUE(next_matching(*mapping, directive("close")));
  const auto is_gone_event = [](const nlohmann::json& m) { return m.value("event", "") == "tovix://mapping-window"; };
  // The event may come before the command's reply.
  std::optional<nlohmann::json> heard;
  // Messages that call() has already read will not arrive again, so the kept ones are searched
  // before waiting on the connection.
  for (const auto& m : main_seen_)
    if (is_gone_event(m)) heard = m;
  if (!heard) heard = next_matching(*main_, is_gone_event);
  ASSERT_TRUE(heard) << "the main window was not told";
  // Comparing the dumped text also proves that the payload has no other keys.
  EXPECT_EQ((*heard)["payload"].dump(), R"({"event":"destroyed"})");
  // The release is polled for, since the close reply and the event do not show that it has already
  // happened.
  EXPECT_TRUE(eventually(
      [] { return mapping_native_capture::native_capture().status()["lastForceRelease"] == "window-destroyed"; }));
  EXPECT_FALSE(running.shell().window("mapping"));
}

TEST_F(MappingWindow, WhenTheMainWindowGoesTheMappingWindowIsClosedToo) {
  ASSERT_EQ(call("mapping_window_open", R"({"args":{"width":504,"height":864}})")["ok"], true);
  auto mapping = PageClient::page(running, "mapping");
  ASSERT_TRUE(mapping);
  testing::await_page(*mapping);
  // No command can be sent through call() after this; the rest is watched from the mapping page's
  // own connection and from the shell.
  main_->close();  // the main page goes for good: destroyed after the grace
  EXPECT_TRUE(next_matching(*mapping, directive("close")));
  // The close directive reaches the page before the shell has necessarily dropped the window, so
  // its disappearance is polled for.
  EXPECT_TRUE(eventually([&] { return !running.shell().window("mapping"); }));
  EXPECT_TRUE(eventually([] {
    return mapping_native_capture::native_capture().status()["lastForceRelease"] == "window-destroyed";
  })) << "the mapping window's own end ran the hook again";
}

}  // namespace
}  // namespace tovix_lib
