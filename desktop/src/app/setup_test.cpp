// The set-up hook on a running shell (host `none`) with a page played by the shell's test client: the services it
// starts as the page and the network see them, and their end on the way out.

#include "app/setup.hpp"

#include <cstdlib>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "testing/page_calls.hpp"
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

// Whether something accepts a connection on 127.0.0.1 at that port.
bool accepts(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

TEST_F(SetupHook, TheUploadServerListensForTheScanToUploadCodeAndStopsOnTheWayOut) {
  ::setenv("TOVIX_LAN_PORT", "0", 1);
  setup(running.shell(), inputs());
  testing::PageCalls calls(*page);
  const auto code = calls.call("lan_upload_start");
  ASSERT_TRUE(code.contains("port")) << code;
  const auto port = code["port"].get<std::uint16_t>();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(code["url"].get<std::string>().ends_with(":" + std::to_string(port) + "/?t=" + code["token"].get<std::string>()));
  EXPECT_TRUE(accepts(port));

  stop_boot_services(running.shell());
  EXPECT_FALSE(accepts(port));
}

}  // namespace
}  // namespace tovix_lib
