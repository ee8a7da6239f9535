// The set-up hook on a running shell (host `none`) with a page played by the shell's test client: the services it
// starts as the page and the network see them, and their end on the way out.

#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;
using tovix::shell::Shell;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

class SetupHook : public ::testing::Test {
 protected:
  void TearDown() override { stop_boot_services(running.shell()); }

  SetupInputs inputs() {
    const AppState& app = *running.shell().state<AppState>();
    return {.usb_handle = app.usb_handle,
            .hid_session_running = app.hid_session_running,
            .boot_start = std::chrono::steady_clock::now(),
            .clock = clock};
  }

  // The next event of that name the page gets, skipping other messages.
  nlohmann::json next_event(std::string_view name) {
    while (true) {
      boost::beast::error_code error;
      auto text = page->read(error);
      if (!text) return {{"missing", error.message()}};
      auto message = nlohmann::json::parse(*text);
      if (message.value("event", "") == name) return message["payload"];
    }
  }

  testing::TempDir dir;
  tovix::pal::fake::FakeUsb usb;
  std::shared_ptr<tovix::FakeClock> clock = std::make_shared<tovix::FakeClock>();
  RunningShell running{[this](Shell& shell) {
                         AppState app = testing::make_app_state(dir.path());
                         app.usb_handle = std::make_shared<LibusbBackend>(LibusbBackend{&usb.env});
                         ASSERT_TRUE(manage_states(shell.states(), std::move(app)));
                         shell.on_command(invoke_handler);
                       },
                       {"main"}};
  testing::ShellLinkCut link{running};
  std::unique_ptr<PageClient> page = [this] {
    auto client = PageClient::page(running);
    testing::await_page(*client);
    return client;
  }();
};

TEST_F(SetupHook, TheDeviceEventReachesThePageAtOnceAndWheneverTheAttachedDevicesChange) {
  setup(running.shell(), inputs());
  EXPECT_EQ(next_event("tovix://device")["deviceCount"], 0) << "the first snapshot is always sent";

  ASSERT_TRUE(clock->reached_wait(1)) << "the monitor waits for its next round";
  usb.backend.devices = {tovix::pal::fake::fake_phone(14, 0x4EE7, u"S1")};
  clock->advance(2s);
  const auto changed = next_event("tovix://device");
  EXPECT_EQ(changed["phoneCount"], 1) << changed;
  EXPECT_EQ(changed["phones"][0]["serial"], "S1");
}

}  // namespace
}  // namespace tovix_lib
