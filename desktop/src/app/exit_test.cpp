// The real program ended while the engine holds a finger on the emulated phone: whichever way it ends, the finger
// is lifted at the phone before the session stops, and the program exits with status 0.

#include <signal.h>

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app_fixture.hpp"
#include "testing/program_run.hpp"
#include "testing/umockdev_rerun.hpp"
#include "tovix/base/eventually.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "usb_phone.hpp"

extern char** environ;

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::UsbPhone;
using tovix::shell::testing::PageClient;

constexpr std::uint16_t kTouchId = 3;
constexpr std::uint8_t kSendHidEvent = 57;

using tovix::eventually;

// This process's environment (the emulated bus travels in it) with the test's folders and free ports.
std::map<std::string, std::string> program_env(const std::filesystem::path& dir) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  env["TOVIX_WINDOW_HOST"] = "none";
  env["NO_COLOR"] = "1";
  env["HOME"] = (dir / "home").string();
  env["APPDATA"] = (dir / "roaming").string();
  env["LOCALAPPDATA"] = (dir / "local").string();
  env["TOVIX_API_BASE_URL"] = "http://127.0.0.1:9/api/v1";
  env["TOVIX_LAN_PORT"] = "0";
  env["TOVIX_CURSOR_PORT"] = "0";
  return env;
}

// The main window's page of a running program.
class MainPage {
 public:
  explicit MainPage(testing::ProgramRun& program) {
    auto window = program.line_containing(R"({"window":"main")", 10s);
    if (!window) return;
    std::smatch url;
    if (!std::regex_search(*window, url, std::regex(R"re(127\.0\.0\.1:(\d+)/index\.html\?label=main#token=([0-9a-f]+))re")))
      return;
    const std::string host = "127.0.0.1:" + url[1].str();
    boost::beast::error_code error;
    client_ = PageClient::connect(static_cast<std::uint16_t>(std::stoi(url[1])), "/ipc?label=main", host,
                                  "http://" + host, error);
    if (client_) client_->send(url[2]);
  }
  bool connected() const { return client_ != nullptr; }

  // The reply to one command, skipping the events that arrive meanwhile.
  nlohmann::json call(std::string_view command, std::string_view args) {
    const int id = ++last_id_;
    client_->send(testing::request(id, command, args));
    while (true) {
      auto message = nlohmann::json::parse(client_->read());
      if (message.contains("id") && message["id"] == id) return message;
    }
  }
  void close() { client_.reset(); }

 private:
  std::unique_ptr<PageClient> client_;
  int last_id_ = 0;
};

enum class Ending { sigterm, sigint, last_window_closed };

class ProgramExit : public ::testing::TestWithParam<Ending> {};

TEST_P(ProgramExit, LiftsTheHeldFingerAtThePhoneAndEndsWithStatusZero) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  UsbPhone phone(tovix::fakes::PhoneOptions{.accessory = true});
  ASSERT_TRUE(eventually([] { return tovix::pal::libusb_impl::lookup_platform_id(UsbPhone::kAccessoryPlatformId).has_value(); }));

  testing::TempDir dir;
  testing::ProgramRun program(TOVIX_PROGRAM, program_env(dir.path()));
  MainPage page(program);
  ASSERT_TRUE(page.connected()) << ::testing::PrintToString(program.lines());

  auto started = page.call("hid_session_start",
                           std::string(R"({"args":{"deviceSelector":")") + UsbPhone::kAccessoryPlatformId +
                               R"(","devices":["touch"],"transport":{"kind":"aoa"}}})");
  ASSERT_EQ(started["ok"], true) << started;
  ASSERT_EQ(page.call("runtime_engine_start", "{}")["ok"], true);
  auto loaded = page.call("runtime_engine_load",
                          R"({"payload":{"config":{"scenes":[{"id":"s","name":"S","mappings":[{"mappingType":"Tap",)"
                          R"("position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_A"}]}]}]}}})");
  ASSERT_EQ(loaded["ok"], true) << loaded;
  ASSERT_EQ(page.call("runtime_engine_key", R"({"keyName":"KEYCODE_A","source":"keyboard","down":true})")["ok"], true);
  // Every touch report the phone was sent, also after the session took its devices off again.
  const auto touch_events = [&] {
    std::vector<std::vector<std::uint8_t>> events;
    for (const auto& r : phone.vendor_requests())
      if (r.request == kSendHidEvent && r.value == kTouchId) events.push_back(r.data);
    return events;
  };
  ASSERT_TRUE(eventually([&] { return !touch_events().empty(); }));
  ASSERT_EQ(touch_events().front()[0], 1) << "the finger is down";

  int status = -1;
  switch (GetParam()) {
    case Ending::sigterm: status = program.stop(SIGTERM, 10s); break;
    case Ending::sigint: status = program.stop(SIGINT, 10s); break;
    case Ending::last_window_closed:
      page.close();  // the main window's page goes away for good: the last window is destroyed
      status = program.wait(10s);
      break;
  }
  EXPECT_EQ(status, 0);
  // Touch reports are tip, contact, x, y, …, contact count: the last one seen lifts the finger.
  const auto events = touch_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back()[0], 0);
  EXPECT_EQ(events.back().back(), 0);
  EXPECT_TRUE(phone.hid_devices().empty()) << "the session took its devices off the phone";
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, ProgramExit,
                         ::testing::Values(Ending::sigterm, Ending::sigint, Ending::last_window_closed),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::sigterm: return "Sigterm";
                             case Ending::sigint: return "Sigint";
                             case Ending::last_window_closed: return "LastWindowClosed";
                           }
                           return "";
                         });

}  // namespace
}  // namespace tovix_lib
