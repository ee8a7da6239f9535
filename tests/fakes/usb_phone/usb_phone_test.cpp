// The accessory layer, the accessory HID transport and tovix-cli on the real libusb, against a phone that
// umockdev emulates. Run under umockdev-wrapper.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <regex>
#include <thread>

#include "device/aoa_transport.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "tovix/pal/validation_flows.hpp"
#include "tovix/platform/process_runner.hpp"
#include "usb_phone.hpp"

// The program's own libusb_submit_transfer, ahead of libusb's: it passes every call through but the one a case has
// armed on its thread, whose transfer another thread finishes before the submit returns. That thread does what the
// device monitor does, a synchronous read on the same libusb context, whose wait for its own transfer handles every
// event of the context: the completion comes at the worst moment the monitor can pick.
namespace finish_elsewhere {
namespace {

std::atomic<std::thread::id> armed_on{};
libusb_transfer_cb_fn callback = nullptr;
std::atomic<bool> finished{false};
std::atomic<std::thread::id> finished_on{};

void arm() {
  finished = false;
  finished_on = std::thread::id{};
  armed_on = std::this_thread::get_id();
}

void LIBUSB_CALL finish(libusb_transfer* transfer) {
  finished_on = std::this_thread::get_id();
  callback(transfer);  // the transfer is gone after this
  finished = true;
}

}  // namespace
}  // namespace finish_elsewhere

extern "C" int libusb_submit_transfer(libusb_transfer* transfer) {
  using Submit = int (*)(libusb_transfer*);
  static const auto real = reinterpret_cast<Submit>(dlsym(RTLD_NEXT, "libusb_submit_transfer"));
  std::thread::id self = std::this_thread::get_id();
  if (!finish_elsewhere::armed_on.compare_exchange_strong(self, std::thread::id{})) return real(transfer);
  finish_elsewhere::callback = transfer->callback;
  transfer->callback = &finish_elsewhere::finish;
  const int rc = real(transfer);
  if (rc < 0) return rc;
  std::thread([] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!finish_elsewhere::finished && std::chrono::steady_clock::now() < until) {
      (void)tovix::pal::libusb_impl::enumerate_devices();
    }
  }).join();
  return rc;
}

namespace tovix::fakes {
namespace {

namespace pal = tovix::pal;
using namespace std::chrono_literals;
using pal::HidDeviceKind;

class OnPhone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbPhone::under_umockdev()) GTEST_SKIP() << "needs umockdev-wrapper";
  }
  void TearDown() override {
    phone.reset();
    // Let libusb see the bus go before the next test builds a new one in this process.
    tovix::eventually([] { return !find(UsbPhone::kPhonePlatformId) && !find(UsbPhone::kAccessoryPlatformId); });
  }

  void plug(PhoneOptions options = {}) {
    const bool accessory = options.accessory;
    phone = std::make_unique<UsbPhone>(std::move(options));
    const char* id = accessory ? UsbPhone::kAccessoryPlatformId : UsbPhone::kPhonePlatformId;
    ASSERT_TRUE(tovix::eventually([&] { return find(id).has_value(); })) << "libusb never saw " << id;
  }

  // The phone plugged in as it is once it has switched to accessory mode.
  void plug_accessory() {
    PhoneOptions options;
    options.accessory = true;
    plug(std::move(options));
  }

  static std::optional<pal::UsbDeviceInfo> find(const std::string& platform_id) {
    auto devices = pal::libusb_impl::enumerate_devices();
    if (!devices) return std::nullopt;
    for (auto& d : *devices) {
      if (d.platform_id == platform_id) return d;
    }
    return std::nullopt;
  }

  pal::UsbDeviceId accessory_id() const {
    return {0x18D1, 0x2D01, UsbPhone::kAccessoryPlatformId, std::string("FAKE0001")};
  }

  // The phone plugged in accessory mode with a touch screen registered on it.
  void touch_transport(std::unique_ptr<tovix_lib::AoaHidTransport>& out) {
    ASSERT_NO_FATAL_FAILURE(plug_accessory());
    const HidDeviceKind kinds[] = {HidDeviceKind::Touch};
    auto transport = tovix_lib::AoaHidTransport::open(accessory_id(), kinds);
    ASSERT_TRUE(transport) << transport.error();
    out = std::move(*transport);
  }

  // Closes on a thread of its own, so that a close that never returns fails the case instead of hanging it.
  static bool closes(std::unique_ptr<tovix_lib::AoaHidTransport> transport) {
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([closed, t = std::move(transport)]() mutable {
      tovix_lib::close_transport(std::move(t));
      closed->set_value();
    }).detach();
    return done.wait_for(10s) == std::future_status::ready;
  }

  std::unique_ptr<UsbPhone> phone;
};

TEST_F(OnPhone, ListsThePhoneWithItsIdentity) {
  plug();
  auto devices = pal::libusb_impl::enumerate_devices();
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->size(), 3u);  // the two hubs and the phone
  const auto phone_info = find(UsbPhone::kPhonePlatformId);
  ASSERT_TRUE(phone_info);
  EXPECT_EQ(phone_info->vid, 0x18D1);
  EXPECT_EQ(phone_info->pid, 0x4EE7);
  EXPECT_EQ(phone_info->manufacturer, "Fakemaker");
  EXPECT_EQ(phone_info->product, "FakePhone");
  EXPECT_EQ(phone_info->serial, "FAKE0001");
  EXPECT_EQ(phone_info->capability, pal::UsbCapability::AndroidCandidate);
  ASSERT_EQ(phone_info->interfaces.size(), 2u);
  EXPECT_EQ(phone_info->interfaces[1].class_code, 0xFF);
  EXPECT_EQ(phone_info->interfaces[1].hardware_id, "USB\\VID_18D1&PID_4EE7&MI_01");
  const auto hub = find("bus-001/addr-002/port-3");
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->capability, pal::UsbCapability::Other);

  auto id = pal::libusb_impl::lookup_platform_id(UsbPhone::kPhonePlatformId);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, phone_info->id);
  // The strings were read with raw descriptor requests: the language list, then the three strings.
  const auto seen = phone->requests();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].value, 0x0300);
  EXPECT_EQ(seen[1].index, 0x0409);
}

TEST_F(OnPhone, ActivationSwitchesThePhoneIntoAccessoryMode) {
  plug();
  std::vector<pal::ValidationEvent> events;
  auto found = pal::libusb_impl::lookup_platform_id(UsbPhone::kPhonePlatformId);
  ASSERT_TRUE(found);
  auto accessory = pal::run_aoa_activation(*found, pal::libusb_impl::tovix_identity("0.10.2104"), 3000,
                                           pal::system_usb_env(),
                                           [&](pal::ValidationEvent e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(accessory) << pal::libusb_impl::display_text(accessory.error());
  EXPECT_EQ(*accessory, accessory_id());
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0].message, "get_protocol: AOA protocol v2");
  EXPECT_EQ(events[8].code, "aoa.reenumerated");
  EXPECT_EQ(events[8].device_platform_id, UsbPhone::kAccessoryPlatformId);
  EXPECT_TRUE(phone->in_accessory_mode());
  const auto strings = phone->accessory_strings();
  EXPECT_EQ(strings.at(0), "Wexlo");
  EXPECT_EQ(strings.at(1), "TovixR1");
  EXPECT_EQ(strings.at(2), "Tovix R1 Technical Validation");
  EXPECT_EQ(strings.at(3), "0.10.2104");
  EXPECT_TRUE(strings.at(4).starts_with("https://") && strings.at(4).ends_with("/tovix"));
  EXPECT_EQ(strings.at(5), "tovix-r1");
  const auto sent = phone->vendor_requests();
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0].request_type, 0xC0);
  EXPECT_EQ(sent[7].request, 53);
}

TEST_F(OnPhone, PhoneWithoutAccessorySupportIsRefused) {
  PhoneOptions options;
  options.protocol = 0;
  plug(options);
  std::vector<pal::ValidationEvent> events;
  auto result = pal::run_aoa_activation(*pal::libusb_impl::lookup_platform_id(UsbPhone::kPhonePlatformId),
                                        pal::libusb_impl::tovix_identity("0.10.2104"), 3000, pal::system_usb_env(),
                                        [&](pal::ValidationEvent e) { events.push_back(std::move(e)); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, pal::libusb_impl::ActivationError::Kind::NotSupported);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, "aoa.not_supported");
}

TEST_F(OnPhone, TransportRegistersSendsAndUnregisters) {
  plug_accessory();
  const HidDeviceKind kinds[] = {HidDeviceKind::Touch, HidDeviceKind::Pen};
  auto transport = tovix_lib::AoaHidTransport::open(accessory_id(), kinds);
  ASSERT_TRUE(transport) << transport.error();
  auto devices = phone->hid_devices();
  ASSERT_EQ(devices.size(), 2u);
  const auto touch_descriptor = pal::report_descriptor(HidDeviceKind::Touch);
  EXPECT_EQ(devices.at(3).descriptor, std::vector<std::uint8_t>(touch_descriptor.begin(), touch_descriptor.end()));
  EXPECT_EQ(devices.at(5).descriptor_length, 51);

  const std::uint8_t touch[11] = {1, 0, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE((*transport)->send_report(3, touch));
  EXPECT_EQ(phone->hid_devices().at(3).events.at(0), std::vector<std::uint8_t>(std::begin(touch), std::end(touch)));
  // Id 4 was never registered: the phone refuses, the session is not over.
  auto refused = (*transport)->send_report(4, touch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, tovix_lib::HidSendError::Kind::SendFailed);
  EXPECT_EQ(refused.error().message, "accessory 4: usb error [Pipe]: Pipe (native_code=Some(-9))");

  tovix_lib::close_transport(std::move(*transport));
  EXPECT_TRUE(phone->hid_devices().empty());
}

TEST_F(OnPhone, PhoneStallsEventsAndChunksOutOfOrder) {
  plug_accessory();
  auto device = pal::libusb_impl::open_by_platform_id(accessory_id());
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->control_transfer(pal::vendor_out(54, 1, 63)));
  const std::uint8_t neutral[8] = {};
  auto early = device->control_transfer(pal::vendor_out(57, 1, 0, {std::begin(neutral), std::end(neutral)}));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().kind, pal::UsbErrorKind::Pipe);
  const auto d = pal::hid_keyboard_report_descriptor();
  auto misplaced = device->control_transfer(pal::vendor_out(56, 1, 5, {d.begin(), d.begin() + 10}));
  EXPECT_EQ(misplaced.error().kind, pal::UsbErrorKind::Pipe);
  ASSERT_TRUE(device->control_transfer(pal::vendor_out(56, 1, 0, {d.begin(), d.begin() + 40})));
  ASSERT_TRUE(device->control_transfer(pal::vendor_out(56, 1, 40, {d.begin() + 40, d.end()})));
  EXPECT_TRUE(device->control_transfer(pal::vendor_out(57, 1, 0, {std::begin(neutral), std::end(neutral)})));
}

TEST_F(OnPhone, UnpluggedPhoneIsALostDevice) {
  plug_accessory();
  const HidDeviceKind kinds[] = {HidDeviceKind::Keyboard};
  auto transport = tovix_lib::AoaHidTransport::open(accessory_id(), kinds);
  ASSERT_TRUE(transport);
  phone->unplug();
  EXPECT_TRUE(phone->hid_devices().empty());
  const std::uint8_t report[8] = {0, 0, 4};
  auto lost = (*transport)->send_report(1, report);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, tovix_lib::HidSendError::Kind::DeviceLost);
  EXPECT_EQ(lost.error().message, "accessory 1: usb error [NoDevice]: NoDevice (native_code=Some(-4))");
  tovix_lib::close_transport(std::move(*transport));  // unregister failures are only logged
}

// A libusb context of a case's own, whose events nothing else handles, with a handle on the device at one address.
struct OwnUsb {
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;

  explicit OwnUsb(std::uint8_t address) {
    if (libusb_init(&context) != 0) return;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count && handle == nullptr; ++i) {
      if (libusb_get_device_address(list[i]) == address && libusb_open(list[i], &handle) != 0) handle = nullptr;
    }
    if (count >= 0) libusb_free_device_list(list, 1);
  }
  ~OwnUsb() {
    if (handle != nullptr) libusb_close(handle);
    if (context != nullptr) libusb_exit(context);
  }
  OwnUsb(const OwnUsb&) = delete;
  OwnUsb& operator=(const OwnUsb&) = delete;
};

// A request the phone answered just before it was pulled still ends on the host, with its answer, as the kernel
// keeps a finished URB for the file after a disconnect. Had the reap only said the device was gone, libusb would
// wait for it for ever: under umockdev the file never polls as disconnected, and the cancel at the time-out fails.
// The tool's wait for the re-enumerated phone met this when it read the strings of the phone that was leaving.
TEST_F(OnPhone, ARequestAnsweredBeforeAnUnplugStillEnds) {
  ASSERT_NO_FATAL_FAILURE(plug());
  OwnUsb usb(14);  // its events are handled only below, so the answer is reaped only after the unplug
  ASSERT_NE(usb.handle, nullptr) << "the phone is not in the context's list";

  unsigned char buffer[LIBUSB_CONTROL_SETUP_SIZE + 2] = {};
  libusb_fill_control_setup(buffer, 0xC0, 51, 0, 0, 2);  // the protocol query
  int completed = 0;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  libusb_fill_control_transfer(
      transfer, usb.handle, buffer, [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &completed, 2000);
  ASSERT_EQ(libusb_submit_transfer(transfer), 0);
  phone->unplug();

  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!completed && std::chrono::steady_clock::now() < until) {
    timeval tick{0, 100'000};
    libusb_handle_events_timeout_completed(usb.context, &tick, &completed);
  }
  ASSERT_TRUE(completed) << "the answered request never ended after the unplug";
  EXPECT_EQ(transfer->status, LIBUSB_TRANSFER_COMPLETED);
  ASSERT_EQ(transfer->actual_length, 2);
  EXPECT_EQ(buffer[LIBUSB_CONTROL_SETUP_SIZE], 2);  // protocol version 2
  libusb_free_transfer(transfer);
}

// A handle the host keeps open after the phone object is gone, as one whose transfer never ended is left open, may
// still be used while the next phone is on the bus: it finds its device gone, and the next phone never hears of it.
TEST_F(OnPhone, AHandleLeftOpenPastThePhoneFindsItGone) {
  ASSERT_NO_FATAL_FAILURE(plug_accessory());
  OwnUsb usb(15);
  ASSERT_NE(usb.handle, nullptr) << "the accessory is not in the context's list";
  phone.reset();
  ASSERT_TRUE(tovix::eventually([] { return !find(UsbPhone::kAccessoryPlatformId); }));
  ASSERT_NO_FATAL_FAILURE(plug_accessory());

  unsigned char version[2] = {};
  EXPECT_EQ(libusb_control_transfer(usb.handle, 0xC0, 51, 0, 0, version, 2, 1000), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_TRUE(phone->vendor_requests().empty());
}

// Reports started one after another without waiting reach the phone in order, each told once; on a pulled phone
// every one still out ends as a lost device.
TEST_F(OnPhone, ReportsStartedWithoutWaitingArriveInOrder) {
  std::unique_ptr<tovix_lib::AoaHidTransport> transport;
  ASSERT_NO_FATAL_FAILURE(touch_transport(transport));

  struct Outcomes {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, std::optional<tovix_lib::HidSendError::Kind>>> seen;  // report number, failure
  };
  auto outcomes = std::make_shared<Outcomes>();
  const auto start = [&](int n) {
    const std::uint8_t touch[11] = {1, 0, static_cast<std::uint8_t>(n), 0, 0, 0, 0, 0, 0, 0, 1};
    transport->start_report(3, touch, [outcomes, n](std::expected<void, tovix_lib::HidSendError> sent) {
      std::lock_guard l(outcomes->lock);
      outcomes->seen.emplace_back(n, sent ? std::nullopt : std::optional(sent.error().kind));
      outcomes->changed.notify_all();
    });
  };
  const auto wait_for = [&](std::size_t count) {
    std::unique_lock l(outcomes->lock);
    return outcomes->changed.wait_for(l, 5s, [&] { return outcomes->seen.size() >= count; });
  };
  constexpr int kReports = 40;
  for (int n = 0; n < kReports; ++n) start(n);
  ASSERT_TRUE(wait_for(kReports));
  const auto events = phone->hid_devices().at(3).events;
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kReports));
  for (int n = 0; n < kReports; ++n) {
    EXPECT_EQ(events[n][2], n);
    EXPECT_EQ(outcomes->seen[n], std::make_pair(n, std::optional<tovix_lib::HidSendError::Kind>{}));
  }

  phone->unplug();
  for (int n = kReports; n < kReports + 3; ++n) start(n);
  ASSERT_TRUE(wait_for(kReports + 3));
  for (int n = kReports; n < kReports + 3; ++n) {
    EXPECT_EQ(outcomes->seen[n], std::make_pair(n, std::optional(tovix_lib::HidSendError::Kind::DeviceLost)));
  }
  tovix_lib::close_transport(std::move(transport));
}

// A transfer the phone never gives back, not even when it is cancelled: the handle waits for it a while, then is
// left open, and its close returns.
TEST_F(OnPhone, ATransferThatNeverEndsDoesNotHoldTheClose) {
  std::unique_ptr<tovix_lib::AoaHidTransport> transport;
  ASSERT_NO_FATAL_FAILURE(touch_transport(transport));
  phone->hold(57);
  const std::size_t seen = phone->requests().size();
  auto told = std::make_shared<std::atomic<int>>(0);
  const std::uint8_t touch[11] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  transport->start_report(3, touch, [told](std::expected<void, tovix_lib::HidSendError>) { ++*told; });
  ASSERT_FALSE(phone->requests_after(seen, 2000).empty());

  ASSERT_TRUE(closes(std::move(transport))) << "the close never returned";
  EXPECT_EQ(told->load(), 0);
  EXPECT_FALSE(phone->hid_devices().contains(3));  // the close still took the device off the phone
}

// A report whose transfer another thread handling the context's events finishes before the submit that started it
// has returned: it is told once, soon after, it is not left among the handle's transfers as if still out, and the
// close returns with nothing to cancel.
TEST_F(OnPhone, AReportFinishedOnAnotherThreadBeforeItsSubmitReturnsLeavesNothingToCancel) {
  std::unique_ptr<tovix_lib::AoaHidTransport> transport;
  ASSERT_NO_FATAL_FAILURE(touch_transport(transport));
  struct Told {
    std::atomic<int> times{0};
    std::atomic<bool> sent{false};
  };
  auto told = std::make_shared<Told>();
  const std::uint8_t touch[11] = {1, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1};
  finish_elsewhere::arm();
  transport->start_report(3, touch, [told](std::expected<void, tovix_lib::HidSendError> sent) {
    told->sent = sent.has_value();
    ++told->times;
  });
  ASSERT_TRUE(finish_elsewhere::finished) << "no other thread finished the transfer";
  EXPECT_NE(finish_elsewhere::finished_on.load(), std::this_thread::get_id());
  // Told by the handle's own event thread, outside the other thread's event handling.
  EXPECT_TRUE(tovix::eventually([&] { return told->times.load() == 1; }));
  EXPECT_TRUE(told->sent.load());
  const auto events = phone->hid_devices().at(3).events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0][2], 7);

  ASSERT_TRUE(closes(std::move(transport))) << "the close never returned";
  EXPECT_EQ(told->times.load(), 1);
  EXPECT_FALSE(phone->hid_devices().contains(3));
}

// Reports that start one another from their completions, as the session's worker does, while this thread waits on
// synchronous requests to the same handle and a third thread, as the device monitor does, handles the context's
// events. A completion that the third thread runs must not wait for the handle while a synchronous request holds
// it: that request waits in turn for the third thread to finish handling events, and neither ever would.
TEST_F(OnPhone, ReportsFinishedElsewhereNeverWaitOnASynchronousRequest) {
  std::unique_ptr<tovix_lib::AoaHidTransport> transport;
  ASSERT_NO_FATAL_FAILURE(touch_transport(transport));
  constexpr int kChained = 400;
  constexpr int kSynchronous = 200;
  struct Chain {
    std::mutex lock;
    std::condition_variable changed;
    int ended = 0;
    int failed = 0;
  };
  auto chain = std::make_shared<Chain>();
  std::function<void(int)> start = [&](int n) {
    const std::uint8_t touch[11] = {1, 0, static_cast<std::uint8_t>(n), 0, 0, 0, 0, 0, 0, 0, 1};
    transport->start_report(3, touch, [&, chain, n](std::expected<void, tovix_lib::HidSendError> sent) {
      {
        std::lock_guard l(chain->lock);
        ++chain->ended;
        if (!sent) ++chain->failed;
        chain->changed.notify_all();
      }
      if (n + 1 < kChained && sent) start(n + 1);
    });
  };
  std::atomic<bool> done{false};
  std::thread monitor([&] {
    while (!done) (void)pal::libusb_impl::enumerate_devices();
  });
  // The requests run on a thread of their own, so that a hang fails the case instead of holding it.
  auto finished = std::make_shared<std::promise<int>>();
  std::future<int> requests = finished->get_future();
  std::thread([&, finished] {
    start(0);
    int failed = 0;
    const std::uint8_t lift[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < kSynchronous; ++i)
      if (!transport->send_report(3, lift)) ++failed;
    finished->set_value(failed);
  }).detach();
  const bool returned = requests.wait_for(20s) == std::future_status::ready;
  bool chained = false;
  if (returned) {
    std::unique_lock l(chain->lock);
    chained = chain->changed.wait_for(l, 20s, [&] { return chain->ended >= kChained || chain->failed > 0; });
  }
  done = true;
  if (!returned || !chained) {
    // The handle and the monitor are stuck for good; the process cannot end them, so it ends here.
    ADD_FAILURE() << (returned ? "the chained reports" : "the synchronous requests") << " never finished";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  monitor.join();
  EXPECT_EQ(requests.get(), 0);
  EXPECT_EQ(chain->failed, 0);
  EXPECT_EQ(phone->hid_devices().at(3).events.size(), static_cast<std::size_t>(kChained + kSynchronous));
  ASSERT_TRUE(closes(std::move(transport))) << "the close never returned";
}

TEST_F(OnPhone, KeyboardTestLeavesNoDeviceBehind) {
  plug_accessory();
  {
    auto device = pal::libusb_impl::open_by_platform_id(accessory_id());
    ASSERT_TRUE(device);
    auto ok = pal::run_hid_keyboard_steps(*device, UsbPhone::kAccessoryPlatformId, pal::system_usb_env().clock,
                                          [](const pal::ValidationEvent&) {});
    ASSERT_TRUE(ok);
    EXPECT_TRUE(phone->hid_devices().empty());
  }
  phone->stall(57);
  auto device = pal::libusb_impl::open_by_platform_id(accessory_id());
  std::vector<pal::ValidationEvent> events;
  auto failed = pal::run_hid_keyboard_steps(*device, UsbPhone::kAccessoryPlatformId, pal::system_usb_env().clock,
                                            [&](pal::ValidationEvent e) { events.push_back(std::move(e)); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(events.back().code, "hid.neutral_report.failed");
  EXPECT_TRUE(phone->hid_devices().empty());  // the registered keyboard was taken away again
}

#ifdef TOVIX_CLI_BINARY
struct Child {
  int status = -1;
  std::string out, err;
};

// Runs tovix-cli with this process's environment, so it sees the same emulated bus. A run that does not end within
// the deadline is killed and fails the case with what it printed, so a hang shows where the tool stood.
Child run_cli(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
  env.try_emplace("SPDLOG_LEVEL", std::nullopt);  // the tool's own default filter unless a case sets one
  tovix::platform::ProcessRequest request{TOVIX_CLI_BINARY, args};
  request.environment = std::move(env);
  request.deadline = 20s;
  // Taken as it comes rather than from the outcome, which a run killed at its deadline does not have.
  Child child;
  request.on_stdout = [&](std::string_view piece) { child.out += piece; };
  request.on_stderr = [&](std::string_view piece) { child.err += piece; };
  auto run = tovix::platform::make_process_runner()->run(request);
  if (!run) {
    std::string command = "tovix-cli";
    for (const auto& a : args) command += " " + a;
    ADD_FAILURE() << command << ": " << run.error().code << ": " << run.error().message << "\nstdout:\n"
                  << child.out << "stderr:\n"
                  << child.err;
    return child;
  }
  child.status = run->signal ? -1 : run->exit_code;
  return child;
}

std::string without_durations(const std::string& text) {
  return std::regex_replace(text, std::regex(R"( \d+us\n)"), " Nus\n");
}

TEST_F(OnPhone, CliActivatesAndTestsTheKeyboard) {
  plug();
  const Child activate = run_cli({"aoa-activate", UsbPhone::kPhonePlatformId});
  EXPECT_EQ(activate.status, 0) << activate.err;
  EXPECT_EQ(without_durations(activate.out),
            "Info AoaGetProtocol [aoa.get_protocol.ok] get_protocol: AOA protocol v2 Nus\n"
            "Info AoaSendString [aoa.send_manufacturer.ok] send_manufacturer: ok Nus\n"
            "Info AoaSendString [aoa.send_model.ok] send_model: ok Nus\n"
            "Info AoaSendString [aoa.send_description.ok] send_description: ok Nus\n"
            "Info AoaSendString [aoa.send_version.ok] send_version: ok Nus\n"
            "Info AoaSendString [aoa.send_uri.ok] send_uri: ok Nus\n"
            "Info AoaSendString [aoa.send_serial.ok] send_serial: ok Nus\n"
            "Info AoaStartAccessory [aoa.start_accessory.ok] start_accessory: ok Nus\n"
            "Info AoaReenumerate [aoa.reenumerated] re-enumerated as 0x18d1:0x2d01\n"
            "AOA activation OK: new id pid=0x2d01 platform_id=bus-001/addr-015/port-3.2\n");
  EXPECT_EQ(phone->accessory_strings().at(3), "0.10.1101");

  const Child again = run_cli({"--json", "aoa-activate", UsbPhone::kAccessoryPlatformId});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find(R"("code":"aoa.already_active")"), std::string::npos);
  EXPECT_EQ(again.err,
            "Error: AOA activation failed: device bus-001/addr-015/port-3.2 is already in AOA mode (pid=0x2d01)\n");

  const Child keyboard = run_cli({"hid-keyboard-test", UsbPhone::kAccessoryPlatformId});
  EXPECT_EQ(keyboard.status, 0) << keyboard.err;
  EXPECT_NE(keyboard.out.find("HID keyboard test OK: 4 steps, max step latency = "), std::string::npos);
  EXPECT_TRUE(phone->hid_devices().empty());

  const Child listed = run_cli({"enumerate"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("Found 3 USB device(s)\n"), std::string::npos);
  EXPECT_NE(listed.out.find("  [bus-001/addr-015/port-3.2] 0x18d1:0x2d01 cap=AoaAccessory product=Some(\"FakePhone\") "
                            "serial=Some(\"FAKE0001\")\n"),
            std::string::npos);
}
TEST_F(OnPhone, CliLogLinesFollowTheFilterAndTheOutputForm) {
  plug_accessory();
  // By default the layer's trace lines stay quiet.
  const Child quiet = run_cli({"hid-keyboard-test", UsbPhone::kAccessoryPlatformId});
  EXPECT_EQ(quiet.out.find("control out wrote"), std::string::npos);

  const Child text = run_cli({"hid-keyboard-test", UsbPhone::kAccessoryPlatformId},
                             {{"SPDLOG_LEVEL", "tovix_pal=trace"}});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("control out wrote 63 bytes"), std::string::npos) << text.out;

  const Child json = run_cli({"--json", "hid-keyboard-test", UsbPhone::kAccessoryPlatformId},
                             {{"SPDLOG_LEVEL", "tovix_pal=trace"}, {"NO_COLOR", "1"}});
  EXPECT_EQ(json.status, 0);
  std::istringstream lines(json.out);
  int logs = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("HID keyboard test OK: ")) continue;  // the summary stays plain text
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    if (parsed.contains("target")) {
      EXPECT_EQ(parsed["target"], "tovix_pal");
      ++logs;
    }
  }
  EXPECT_GE(logs, 3);

  const Child silent = run_cli({"hid-keyboard-test", UsbPhone::kAccessoryPlatformId}, {{"SPDLOG_LEVEL", ""}});
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out.find("control out"), std::string::npos);
}
#endif

}  // namespace
}  // namespace tovix::fakes
