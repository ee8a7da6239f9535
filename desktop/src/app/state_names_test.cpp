// A command whose managed state is missing names the state's parameter, as the command table names it, in its
// rejection.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"

namespace tovix_lib {
namespace {

using tovix::shell::Shell;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

// One case: `command` is sent to a shell holding only the states `manage` registers, and the
// rejection must name `field`.
struct MissingState {
  const char* command;
  const char* payload;
  std::function<void(Shell&)> manage;  // the states that are there
  const char* field;
};

// Each case builds its own shell, so states registered for one case cannot satisfy the next.
TEST(MissingStates, AreNamedAsTheCommandTableNamesThem) {
  testing::TempDir dir;
  const auto with_app = [&](Shell& shell) {
    ASSERT_TRUE(manage_app_states(shell.states(), testing::make_app_states(dir.path())));
  };
  // The two hid_session_start rows pin the order in which states are reported: with none there it
  // names appState, and with the app states registered it goes on to name sessionState.
  const MissingState cases[] = {
      {"hid_session_start", R"({"args":{}})", [](Shell&) {}, "appState"},
      {"hid_session_start", R"({"args":{}})", with_app, "sessionState"},
      {"hid_session_stop", "{}", with_app, "sessionState"},
      {"hid_send_key", R"({"report":[0,0,0,0,0,0,0,0]})", [](Shell&) {}, "sessionState"},
      {"firmware_flash", R"({"port":"/dev/null","baud":115200})", [](Shell&) {}, "fwState"},
  };
  int id = 0;
  for (const auto& c : cases) {
    RunningShell running{[&](Shell& shell) {
      c.manage(shell);
      shell.on_command(invoke_handler);
    }};
    auto page = PageClient::page(running);
    page->send(testing::request(++id, c.command, c.payload));
    // The whole reply is compared as text, so the order of its keys and the backticks in the
    // message count too.
    EXPECT_EQ(page->read(), "{\"id\":" + std::to_string(id) +
                                ",\"ok\":false,\"error\":\"state not managed for field `" + c.field + "` on command `" +
                                c.command + "`\"}")
        << c.command;
  }
}

}  // namespace
}  // namespace tovix_lib
