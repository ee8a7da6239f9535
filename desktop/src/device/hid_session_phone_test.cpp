// An accessory session on the real libusb against the phone that umockdev emulates.
// Thread suites (the tsan preset runs them): AccessorySession

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "device/hid_session.hpp"
#include "command/command_error.hpp"
#include "device/testing/hid_fakes.hpp"
#include "device/testing/hid_stream_writer.hpp"
#include "testing/umockdev_rerun.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "usb_phone.hpp"

namespace tovix_lib::hid_session {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::UsbPhone;
using tovix::pal::HidDeviceKind;

bool on_bus(const char* platform_id) { return tovix::pal::libusb_impl::lookup_platform_id(platform_id).has_value(); }

// Stops the session on a thread of its own; false when the stop did not return within `limit` (it is left running,
// holding the state, which the failing test program then ends with).
bool stops_within(HidSessionState& state, std::atomic<bool>& running, std::chrono::seconds limit) {
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread([stopped, &state, &running] {
    stop(state, running);
    stopped->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

// The accessory phone on the emulated bus and what a session on it needs.
struct PhoneSession {
  std::unique_ptr<UsbPhone> phone = std::make_unique<UsbPhone>(tovix::fakes::PhoneOptions{.accessory = true});
  bool seen = tovix::eventually([] { return on_bus(UsbPhone::kAccessoryPlatformId); });
  std::shared_ptr<testing::RecordingHost> host = std::make_shared<testing::RecordingHost>();
  HidSessionState state;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  StartDeps deps{.host = host, .spawn = {}, .stream_timings = {}};
};

TEST(AccessorySession, OnEmulatedPhone) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  PhoneSession s;
  ASSERT_TRUE(s.seen);
  auto& [phone, seen, host, state, running, deps] = s;
  const HidSessionStartArgs args{
      UsbPhone::kAccessoryPlatformId, {HidDeviceKind::Keyboard, HidDeviceKind::Touch}, {}, false};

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

// A phone that takes a report and never gives it back, not even when libusb cancels it at its time-out: well past
// that time-out the session ends with one event, as for a failed report, instead of taking reports it never sends.
TEST(AccessorySession, AReportThePhoneNeverEndsEndsTheSessionWithOneEvent) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  PhoneSession s;
  ASSERT_TRUE(s.seen);
  auto& [phone, seen, host, state, running, deps] = s;
  ASSERT_TRUE(start(state, running, {UsbPhone::kAccessoryPlatformId, {HidDeviceKind::Touch}, {}, false}, deps));
  const std::vector<std::uint8_t> touch = {1, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(queue_report(state, 3, touch));
  ASSERT_TRUE(tovix::eventually([&] { return phone->hid_devices()[3].events.size() == 1; }));
  phone->hold(57);
  ASSERT_TRUE(queue_report(state, 3, touch));
  ASSERT_TRUE(host->wait_for_events(1, 15s)) << "the session never heard of the report that did not end";
  EXPECT_TRUE(tovix::eventually([&] { return !running->load(); }));
  const auto failure = nlohmann::json::parse(host->events()[0].second);
  EXPECT_EQ(failure["code"], "hid_send_failed");
  EXPECT_EQ(failure["message"], "report to HID id 3 did not end within 3000 ms");
  const bool refused = tovix::eventually([&] { return !queue_report(state, 3, touch); });
  EXPECT_TRUE(refused) << "a report is still taken by the ended session";

  ASSERT_TRUE(stops_within(state, *running, 15s)) << "the stop never returned";
  EXPECT_EQ(host->events().size(), 1u);
}

// The device monitor reads the bus's string descriptors on the same libusb context while a session runs, and so
// finishes the session's transfers itself whenever it waits for one of its own. Every report still arrives once,
// in order, the session lives, and its stop returns.
TEST(AccessorySession, AnotherThreadHandlingUsbEventsLosesNothing) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  PhoneSession s;
  ASSERT_TRUE(s.seen);
  auto& [phone, seen, host, state, running, deps] = s;
  ASSERT_TRUE(start(state, running, {UsbPhone::kAccessoryPlatformId, {HidDeviceKind::Touch}, {}, false}, deps));
  std::atomic<bool> reports_done{false};
  std::thread monitor([&] {
    while (!reports_done.load()) (void)tovix::pal::libusb_impl::enumerate_devices();
  });
  constexpr int kReports = 300;
  for (int i = 0; i < kReports; ++i) {
    const std::vector<std::uint8_t> touch = {
        1, 0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(queue_report(state, 3, touch));
  }
  const bool arrived = tovix::eventually([&] { return phone->hid_devices()[3].events.size() >= kReports; }, 30s);
  reports_done.store(true);
  monitor.join();
  ASSERT_TRUE(arrived) << phone->hid_devices()[3].events.size();
  EXPECT_TRUE(running->load());
  EXPECT_TRUE(host->events().empty());

  ASSERT_TRUE(stops_within(state, *running, 10s)) << "the stop never returned";
  const auto events = phone->hid_devices();
  EXPECT_TRUE(events.empty());  // unregistered at the stop
}

// A run whose settings change under it (the pen cursor chosen, the keyboard or mouse channel turned on) asks for
// devices the session never registered: the phone would refuse those reports and the refusal would end the run.
// They are dropped instead, on the command path and on the stream, and the run goes on.
TEST(AccessorySession, ReportsOfDevicesTheSessionDidNotRegisterNeverEndTheRun) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  PhoneSession s;
  ASSERT_TRUE(s.seen);
  auto& [phone, seen, host, state, running, deps] = s;
  auto endpoint = start(state, running, {UsbPhone::kAccessoryPlatformId, {HidDeviceKind::Touch}, {}, false}, deps);
  ASSERT_TRUE(endpoint);
  const std::vector<std::uint8_t> touch = {1, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};

  struct Other {
    std::uint16_t hid_id;
    std::uint8_t stream_kind;
    testing::Bytes report;
  };
  const Other others[] = {{1, 1, {0, 0, 4, 0, 0, 0, 0, 0}}, {2, 2, {1, 0, 0, 0, 0}}, {5, 4, {2, 0, 0x40, 0, 0x40}}};
  for (const auto& other : others) {
    EXPECT_EQ(rejection_text(queue_report(state, other.hid_id, other.report).error()), "hid_device_not_registered");
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(endpoint->url.substr(endpoint->url.rfind(':') + 1)));
  testing::StreamWriter page(port);
  ASSERT_NO_FATAL_FAILURE(page.admit(endpoint->token));
  for (const auto& other : others) page.binary(testing::frame(other.stream_kind, other.report));
  page.binary(testing::frame(3, touch));
  ASSERT_TRUE(queue_report(state, 3, touch));

  ASSERT_TRUE(tovix::eventually([&] { return phone->hid_devices()[3].events.size() == 2; }));
  EXPECT_TRUE(running->load());
  EXPECT_TRUE(host->events().empty()) << host->events()[0].second;
  for (const auto& r : phone->vendor_requests())
    EXPECT_FALSE(r.request == 57 && r.value != 3) << "sent under id " << r.value;
  page.ws().close(boost::beast::websocket::close_code::normal);
  stop(state, *running);
}

}  // namespace
}  // namespace tovix_lib::hid_session
