// An accessory session on the real libusb against the phone that umockdev emulates. The test program is not started
// under umockdev's preload library, so the case starts itself again under the launcher and reports what that run
// found.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hid_session.hpp"
#include "testing/hid_fakes.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "usb_phone.hpp"

extern char** environ;

namespace tovix_lib::hid_session {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::UsbPhone;
using tovix::pal::HidDeviceKind;

// Runs this one test case under the umockdev launcher; its output becomes the failure text when it fails.
void run_under_umockdev() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string launcher = TOVIX_UMOCKDEV_LAUNCHER;
  std::vector<char*> argv = {launcher.data(), self, const_cast<char*>(filter.c_str()), nullptr};
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, launcher.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0) << "cannot start " << launcher;
  std::string output;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

template <class F>
bool wait_until(F done) {
  for (int i = 0; i < 150; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool on_bus(const char* platform_id) {
  return tovix::pal::libusb_impl::lookup_platform_id(platform_id).has_value();
}

TEST(AccessorySession, OnEmulatedPhone) {
  if (!UsbPhone::under_umockdev()) return run_under_umockdev();

  auto phone = std::make_unique<UsbPhone>(tovix::fakes::PhoneOptions{.accessory = true});
  ASSERT_TRUE(wait_until([] { return on_bus(UsbPhone::kAccessoryPlatformId); }));
  auto host = std::make_shared<testing::RecordingHost>();
  HidSessionState state;
  auto running = std::make_shared<std::atomic<bool>>(false);
  const HidSessionStartArgs args{UsbPhone::kAccessoryPlatformId, {HidDeviceKind::Keyboard, HidDeviceKind::Touch}, {}, false};
  StartDeps deps;
  deps.host = host;

  // A session that ends by a stop: devices registered with their descriptors, reports delivered, devices removed.
  ASSERT_TRUE(start(state, running, args, deps));
  auto devices = phone->hid_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].descriptor.size(), 63u);
  EXPECT_EQ(devices[3].descriptor.size(), 80u);
  const std::vector<std::uint8_t> key = {0, 0, 4, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> touch = {1, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(queue_report(state, 1, key));
  ASSERT_TRUE(queue_report(state, 3, touch));
  ASSERT_TRUE(wait_until([&] { return phone->hid_devices()[3].events.size() == 1; }));
  EXPECT_EQ(phone->hid_devices()[1].events, (std::vector<std::vector<std::uint8_t>>{key}));
  EXPECT_EQ(phone->hid_devices()[3].events, (std::vector<std::vector<std::uint8_t>>{touch}));
  stop(state, *running);
  EXPECT_TRUE(phone->hid_devices().empty());
  std::vector<int> unregistered;
  for (const auto& r : phone->vendor_requests()) {
    if (r.request == 55) unregistered.push_back(r.value);
  }
  EXPECT_EQ(unregistered, (std::vector<int>{1, 3}));

  // A session whose phone is pulled: the next report fails it as a lost device.
  ASSERT_TRUE(start(state, running, args, deps));
  EXPECT_TRUE(running->load());
  phone->unplug();
  ASSERT_TRUE(queue_report(state, 3, touch));
  ASSERT_TRUE(host->wait_for_events(1, 3s));
  const auto failure = nlohmann::json::parse(host->events()[0].second);
  EXPECT_EQ(failure["code"], "runtime_device_lost");
  EXPECT_TRUE(failure["message"].get<std::string>().starts_with("accessory 3: ")) << failure;
  EXPECT_TRUE(wait_until([&] { return !running->load(); }));  // cleared just after the event
  EXPECT_EQ(start(state, running, args, deps).error(), "session_already_running");
  stop(state, *running);
  EXPECT_EQ(start(state, running, args, deps).error(), "device_not_found");
}

}  // namespace
}  // namespace tovix_lib::hid_session
