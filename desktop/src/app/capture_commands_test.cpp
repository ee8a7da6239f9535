// The capture's and the probe's commands through a page, where they fail before any capture starts: the argument
// readers, the modes, the missing windows, and a window without a native window (no X display here, or no browser
// window for it under host `none`).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"

namespace tovix_lib {
namespace {

using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

class CaptureCommands : public ::testing::Test {
 protected:
  nlohmann::json call(std::string_view command, std::string_view args = "{}") {
    return testing::call_command(*page_, ++last_id_, command, args);
  }

  testing::TempDir dir_;
  RunningShell running_{testing::app_shell(dir_.path()), {"main"}};
  std::unique_ptr<PageClient> page_ = PageClient::page(running_);
  int last_id_ = 0;
};

TEST_F(CaptureCommands, RejectWithTheirCodesBeforeAnythingStarts) {
  ::unsetenv("DISPLAY");
  struct Case {
    const char* command;
    const char* args;
    const char* error_prefix;
  } before_windows[] = {
      {"mapping_native_capture_start", R"({"args":{"mode":"State1","flushHz":500}})",
       "native_capture_bad_mode: State1"},
      {"mapping_native_capture_start", R"({"args":{"mode":"state1"}})",
       "invalid args `args` for command `mapping_native_capture_start`"},
      {"mapping_native_capture_start", R"({"args":["state1",null,-1]})", "invalid args `args`"},
      {"mapping_native_capture_start", R"({"args":{"mode":"state1","flushHz":500}})", "mapping_window_not_open"},
      {"native_probe_start", R"({"args":{"mode":"state1","clip":null,"flushHz":500}})", "probe_state1_needs_clip"},
      {"native_probe_start", R"({"args":{"mode":"STATE2","flushHz":500}})", "probe_bad_mode: STATE2"},
      {"native_probe_start", R"({"args":{"mode":"state2","flushHz":500}})", "probe_window_not_open"},
  };
  for (const auto& c : before_windows) {
    auto reply = call(c.command, c.args);
    ASSERT_EQ(reply["ok"], false) << c.command << " " << c.args;
    EXPECT_EQ(reply["error"].get<std::string>().rfind(c.error_prefix, 0), 0u) << reply["error"];
  }

  ASSERT_EQ(call("mapping_window_open", R"({"args":{"width":504,"height":864}})")["ok"], true);
  ASSERT_EQ(call("native_probe_window_open")["ok"], true);
  EXPECT_EQ(call("native_probe_window_open")["ok"], true) << "a second open focuses the window";
  EXPECT_TRUE(running_.shell().window("native-probe"));
  auto capture = call("mapping_native_capture_start", R"({"args":{"mode":"state2","clip":[1,2,3,4],"flushHz":500}})");
  // A session without an X server says so, in words the page turns into the user's language.
  EXPECT_EQ(capture["error"].get<std::string>().rfind("native_capture_unavailable: no_display: ", 0), 0u) << capture;
  auto probe = call("native_probe_start", R"({"args":{"mode":"state2","flushHz":1000,"countOnly":null}})");
  EXPECT_EQ(probe["error"].get<std::string>().rfind("probe_hwnd_failed: ", 0), 0u) << probe;

  // Stop and the read-outs never fail, with or without a display.
  EXPECT_EQ(call("mapping_native_capture_stop")["result"], nullptr);
  auto status = call("mapping_native_capture_status")["result"];
  EXPECT_EQ(status["mode"], "off");
  EXPECT_EQ(status["clipActual"], nullptr) << "no display to read the clip from";
  auto stats = call("native_probe_stop")["result"];
  EXPECT_EQ(stats["active"], false);
  EXPECT_EQ(call("native_probe_stats")["result"]["mode"], "off");
}

}  // namespace
}  // namespace tovix_lib
