// The page's engine commands over the real socket, routed to their threads as the program routes them.

#include "app/engine_commands.hpp"

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "engine/bridge.hpp"
#include "testing/app_fixture.hpp"

namespace tovix_lib {
namespace {

using tovix::shell::Invocation;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;
using testing::request;

constexpr const char* kTapScene =
    R"({"payload":{"config":{"scenes":[{"id":"s","name":"S","mappings":[{"mappingType":"Tap",)"
    R"("position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_A"}]}]}]}}})";

std::string key(std::string_view name, bool down) {
  return std::string(R"({"keyName":")") + std::string(name) + R"(","source":"keyboard","down":)" +
         (down ? "true" : "false") + "}";
}

class EngineCommandsThroughPage : public ::testing::Test {
 protected:
  void TearDown() override {
    release_loop();
    runtime_engine::bridge::engine_bridge().stop();
  }
  void release_loop() {
    if (!std::exchange(released_, true)) release_.set_value();
  }

  testing::TempDir dir;
  std::promise<void> release_;
  std::shared_future<void> loop_released_ = release_.get_future().share();
  bool released_ = false;
  // The program's handler, but "test_hold" keeps the loop until it is released, as a slow command of the page would.
  bool hold_or_invoke(Invocation&& call) {
    if (call.command != "test_hold") return invoke_handler(std::move(call));
    loop_released_.wait();
    return call.reply.resolve("null");
  }
  RunningShell running{
      testing::app_shell(dir.path(), {.handler = [this](Invocation&& call) { return hold_or_invoke(std::move(call)); },
                                      .then = route_arrivals}),
      {"mapping"}};
  testing::ShellLinkCut link_cut{running};
  std::unique_ptr<PageClient> page = PageClient::page(running, "mapping");
};

// A key sent right after a scene change acts on the new scene: the engine gets load, key down and key up in the
// order the page sent them, however busy the loop was, while input that follows nothing of the engine's is still
// taken on arrival.
TEST_F(EngineCommandsThroughPage, InputSentAfterALoadReachesTheEngineAfterIt) {
  testing::await_page(*page);
  ASSERT_EQ(testing::call_command(*page, 1, "runtime_engine_start", "{}")["ok"], true);
  page->send(request(2, "test_hold", "{}"));
  // Follows no engine command on the loop: answered while the loop is held.
  ASSERT_EQ(testing::call_command(*page, 3, "runtime_engine_key", key("KEYCODE_Z", true))["ok"], true);
  page->send(request(4, "runtime_engine_load", kTapScene));
  page->send(request(5, "runtime_engine_key", key("KEYCODE_A", true)));
  page->send(request(6, "runtime_engine_key", key("KEYCODE_A", false)));
  std::vector<nlohmann::json> messages;
  // A window operation is answered on arrival, after every command sent before it has been taken.
  page->send(R"({"id":900002,"window":"isVisible"})");
  for (;;) {
    auto message = nlohmann::json::parse(page->read());
    if (message.value("id", -1) == 900002) break;
    messages.push_back(std::move(message));
  }
  release_loop();
  // Stop lifts what is still down; its answer comes after every event of the engine thread.
  testing::call_command(*page, 7, "runtime_engine_stop", "{}", &messages);

  std::vector<int> answered;
  std::vector<std::string> touch_active;
  for (const auto& m : messages) {
    if (m.contains("id")) {
      EXPECT_EQ(m["ok"], true) << m;
      answered.push_back(m["id"].get<int>());
    } else if (m.value("event", "") == "tovix://engine-touch-active") {
      touch_active.push_back(m["payload"].dump());
    }
  }
  EXPECT_EQ(answered, (std::vector<int>{2, 4, 5, 6}));
  EXPECT_EQ(touch_active, (std::vector<std::string>{"true", "false"}));  // the Tap of the new scene went down
}

}  // namespace
}  // namespace tovix_lib
