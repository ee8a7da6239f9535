// An accessory session on the real libusb against the phone that umockdev emulates.
#include <gtest/gtest.h>

#include "device/hid_session.hpp"
#include "app/command_error.hpp"
#include "testing/hid_fakes.hpp"
#include "testing/umockdev_rerun.hpp"
#include "tovix/base/eventually.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "usb_phone.hpp"

namespace tovix_lib::hid_session {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::UsbPhone;
using tovix::pal::HidDeviceKind;

bool on_bus(const char* platform_id) {
  return tovix::pal::libusb_impl::lookup_platform_id(platform_id).has_value();
}

TEST(AccessorySession, OnEmulatedPhone) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  auto phone = std::make_unique<UsbPhone>(tovix::fakes::PhoneOptions{.accessory = true});
  ASSERT_TRUE(tovix::eventually([] { return on_bus(UsbPhone::kAccessoryPlatformId); }));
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
  ASSERT_TRUE(tovix::eventually([&] { return phone->hid_devices()[3].events.size() == 1; }));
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
  EXPECT_TRUE(tovix::eventually([&] { return !running->load(); }));  // cleared just after the event
  EXPECT_EQ(rejection_text(start(state, running, args, deps).error()), "session_already_running");
  stop(state, *running);
  EXPECT_EQ(rejection_text(start(state, running, args, deps).error()), "device_not_found");
}

}  // namespace
}  // namespace tovix_lib::hid_session
