// The real program ended while the engine holds a finger on the emulated phone: whichever way it ends, the finger
// is lifted at the phone before the session stops, and the program exits with status 0. Its log shows the order of
// the steps on the way out, and on the way out of a single window.

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/app_fixture.hpp"
#include "testing/program_page.hpp"
#include "testing/program_run.hpp"
#include "testing/umockdev_rerun.hpp"
#include "fake_cloud.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/pal/libusb_impl.hpp"
#include "usb_phone.hpp"

extern char** environ;

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;
using tovix::fakes::UsbPhone;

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
  // The emulated bus serves one thread at a time: the monitor's rounds would meet the session's transfers.
  env["TOVIX_DEVICE_MONITOR"] = "off";
  return env;
}

// The program started on the emulated bus once the accessory phone shows there, with its main window's page.
struct ProgramWithPhone {
  explicit ProgramWithPhone(const std::map<std::string, std::string>& settings = {}) : settings(settings) {}
  std::map<std::string, std::string> settings;  // on top of program_env
  UsbPhone phone{tovix::fakes::PhoneOptions{.accessory = true}};
  bool phone_seen = eventually(
      [] { return tovix::pal::libusb_impl::lookup_platform_id(UsbPhone::kAccessoryPlatformId).has_value(); });
  testing::TempDir dir;
  testing::ProgramRun program{TOVIX_PROGRAM, [this] {
                                auto env = program_env(dir.path());
                                for (const auto& [name, value] : settings) env[name] = value;
                                return env;
                              }()};
  testing::ProgramPage page{program};

  bool ready() const { return phone_seen && page.connected(); }
};

// A HID session to the emulated phone, the engine running a Tap mapping, and its key held down.
void hold_a_finger(testing::ProgramPage& page) {
  auto started = page.call("hid_session_start", std::string(R"({"args":{"deviceSelector":")") +
                                                    UsbPhone::kAccessoryPlatformId +
                                                    R"(","devices":["touch"],"transport":{"kind":"aoa"}}})");
  ASSERT_EQ(started["ok"], true) << started;
  ASSERT_EQ(page.call("runtime_engine_start", "{}")["ok"], true);
  auto loaded = page.call("runtime_engine_load",
                          R"({"payload":{"config":{"scenes":[{"id":"s","name":"S","mappings":[{"mappingType":"Tap",)"
                          R"("position":{"x":50,"y":50},"shortcuts":[{"keyName":"KEYCODE_A"}]}]}]}}})");
  ASSERT_EQ(loaded["ok"], true) << loaded;
  ASSERT_EQ(page.call("runtime_engine_key", R"({"keyName":"KEYCODE_A","source":"keyboard","down":true})")["ok"], true);
}

// Checks that `steps` appear in `lines` in this order, each after the one before.
void expect_in_order(const std::vector<std::string>& lines, std::initializer_list<std::string_view> steps) {
  std::size_t at = 0;
  for (const auto step : steps) {
    auto found = std::find_if(lines.begin() + static_cast<long>(std::min(at, lines.size())), lines.end(),
                              [&](const std::string& line) { return line.find(step) != std::string::npos; });
    EXPECT_NE(found, lines.end()) << "\"" << step << "\" is missing or comes too early";
    if (found != lines.end()) at = static_cast<std::size_t>(found - lines.begin()) + 1;
  }
}

bool has_line(const std::vector<std::string>& lines, std::string_view needle) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

enum class Ending { sigterm, sigint, last_window_closed, update };

constexpr const char* kBody = "hello update";

// The update's way out: a verified installer from the fake cloud's storage, started by a stand-in command.
// The installer is downloaded into the program's TMPDIR, a folder of the test's own.
struct UpdateSource {
  tovix::testing::FakeCloud cloud;
  testing::TempDir temp;
  std::map<std::string, std::string> settings{{"TOVIX_API_BASE_URL", cloud.base_url()},
                                              {"TOVIX_UPDATE_INSTALLER_COMMAND", "/bin/true"},
                                              {"TMPDIR", temp.path().string()}};
  std::string download_args() {
    cloud.script({{"method", "GET"},
                  {"path", "/files/setup.exe"},
                  {"status", 200},
                  {"bodyBase64", tovix::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(kBody), 12))}});
    return R"({"args":{"url":")" + cloud.origin() +
           R"(/files/setup.exe","expectedMd5":"366af07565d4987fb1f50136d38e60b3","expectedSize":12,"versionName":"2.0"}})";
  }
};

class ProgramExit : public ::testing::TestWithParam<Ending> {};

TEST_P(ProgramExit, LiftsTheHeldFingerAtThePhoneAndEndsWithStatusZero) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();

  std::unique_ptr<UpdateSource> update;
  if (GetParam() == Ending::update) update = std::make_unique<UpdateSource>();
  ProgramWithPhone run(update ? update->settings : std::map<std::string, std::string>{});
  ASSERT_TRUE(run.ready()) << ::testing::PrintToString(run.program.lines());
  auto& [settings, phone, phone_seen, dir, program, page] = run;
  ASSERT_NO_FATAL_FAILURE(hold_a_finger(page)) << ::testing::PrintToString(program.lines());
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
    case Ending::sigterm:
      status = program.stop(SIGTERM, 10s);
      break;
    case Ending::sigint:
      status = program.stop(SIGINT, 10s);
      break;
    case Ending::last_window_closed:
      page.close();  // the main window's page goes away for good: the last window is destroyed
      status = program.wait(10s);
      break;
    case Ending::update:
      EXPECT_EQ(page.call("app_update_download", update->download_args())["ok"], true);
      status = program.wait(15s);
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
                         ::testing::Values(Ending::sigterm, Ending::sigint, Ending::last_window_closed, Ending::update),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::sigterm:
                               return "Sigterm";
                             case Ending::sigint:
                               return "Sigint";
                             case Ending::last_window_closed:
                               return "LastWindowClosed";
                             case Ending::update:
                               return "Update";
                           }
                           return "";
                         });

// With a session, the engine and the set-up's services running (the device monitor aside, see program_env), the way
// out: the engine's release, the session's stop, the capture's and the probe's releases, then, once the loop has
// ended, the set-up's services in their order, then the shell.
// libusb refused the thread it starts (a limit on the user's processes): the program says so, tries again at the
// next use, and sees the phone once the system gives the thread.
TEST(ProgramUsb, AUsbLibraryRefusedItsThreadIsTriedAgainAndSaysSo) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();
  testing::TempDir flags;
  const auto refused = flags.path() / "refused";
  std::ofstream(refused) << "libusb threads refused";
  const char* preload = std::getenv("LD_PRELOAD");
  ProgramWithPhone run(
      {{"LD_PRELOAD", std::string(preload != nullptr ? preload : "") + ":" + TOVIX_LIBUSB_THREADS_REFUSED},
       {"TOVIX_LIBUSB_THREADS_REFUSED_WHILE", refused.string()},
       {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  ASSERT_TRUE(run.ready()) << ::testing::PrintToString(run.program.lines());
  const auto phones = [&] { return run.page.call("device_snapshot", "{}")["result"]["phones"].size(); };
  EXPECT_EQ(phones(), 0u);
  EXPECT_TRUE(run.program.line_containing("the USB library cannot start (", 5s))
      << ::testing::PrintToString(run.program.lines());
  std::filesystem::remove(refused);
  EXPECT_TRUE(eventually([&] { return phones() == 1u; }, 10s)) << ::testing::PrintToString(run.program.lines());
  EXPECT_TRUE(run.program.line_containing("the USB library started", 5s));
  EXPECT_EQ(run.program.stop(SIGTERM, 10s), 0);
}

TEST(ProgramExitOrder, ReleasesStopsTheSessionThenEndsTheServicesBeforeTheShell) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();
  ProgramWithPhone run;
  ASSERT_TRUE(run.ready()) << ::testing::PrintToString(run.program.lines());
  auto& program = run.program;
  auto& page = run.page;
  ASSERT_TRUE(program.line_containing("boot: setup complete", 5s));
  ASSERT_NO_FATAL_FAILURE(hold_a_finger(page)) << ::testing::PrintToString(program.lines());

  EXPECT_EQ(program.stop(SIGTERM, 10s), 0);
  while (program.next_line(2s)) {
  }
  const auto& lines = program.lines();
  expect_in_order(lines, {"lan-upload server listening on 0.0.0.0:", "cursor-link socket listening on 0.0.0.0:",
                          "boot: setup complete", "shutdown: releasing inputs and stopping the hid session",
                          "runtime engine released its inputs", "stopping hid session from lifecycle hook",
                          "native-capture force-released", "native-capture probe force-released",
                          "shell: shutdown: event loop ended", "shutdown: boot watchdog stopped",
                          "shutdown: lan-upload server stopped", "shutdown: cursor-link socket stopped",
                          "shutdown: services ended", "shell: shutdown: tasks finished"});
  EXPECT_FALSE(has_line(lines, "did not stop in time"));
}

// A signal is an end the person did not choose in the window: the main page is told to keep its unsaved edits and
// close, and the program ends within seconds whether or not the page closes; a second signal ends it at once.
TEST(ProgramExitOnSignal, TellsTheMainPageAndEndsWithinSecondsWhateverThePageDoes) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();
  for (const bool second_signal : {false, true}) {
    SCOPED_TRACE(second_signal ? "a second signal" : "the page says nothing");
    ProgramWithPhone run;
    ASSERT_TRUE(run.ready()) << ::testing::PrintToString(run.program.lines());
    ASSERT_TRUE(run.program.line_containing("boot: setup complete", 5s));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(run.program.pid(), SIGTERM), 0);
    EXPECT_EQ(run.page.next_event("tovix://session-ending"), nullptr);
    if (second_signal) {
      EXPECT_EQ(run.program.stop(SIGTERM, 10s), 0);
      continue;
    }
    EXPECT_EQ(run.program.wait(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 6s);
  }
}

// A window destroyed while a session runs: the probe window's end leaves the session running; the mapping window's
// end lifts the engine's input, stops the session, tells the main window and releases the capture.
TEST(ProgramWindowDestroyed, TheProbeLeavesTheSessionAloneTheMappingWindowStopsIt) {
  if (!UsbPhone::under_umockdev()) return testing::run_under_umockdev();
  ProgramWithPhone run;
  ASSERT_TRUE(run.ready()) << ::testing::PrintToString(run.program.lines());
  auto& program = run.program;
  auto& page = run.page;
  ASSERT_NO_FATAL_FAILURE(hold_a_finger(page)) << ::testing::PrintToString(program.lines());

  ASSERT_EQ(page.call("native_probe_window_open", "{}")["ok"], true);
  {
    testing::ProgramPage probe(program, "native-probe");
    ASSERT_TRUE(probe.connected()) << ::testing::PrintToString(program.lines());
  }  // its page goes for good: destroyed after the grace
  ASSERT_TRUE(program.line_containing("native-capture probe force-released", 10s));
  EXPECT_FALSE(has_line(program.lines(), "stopping hid session from lifecycle hook"));
  // Asked through a send rather than a device snapshot: the emulated bus cannot serve a snapshot's reads beside
  // the session's own transfers.
  constexpr const char* kTouch = R"({"report":[1,0,255,127,0,0,0,0,0,0,1]})";
  EXPECT_EQ(page.call("hid_send_touch", kTouch)["ok"], true) << "the session goes on";

  ASSERT_EQ(page.call("mapping_window_open", R"({"args":{"width":400,"height":600}})")["ok"], true);
  {
    testing::ProgramPage mapping(program, "mapping");
    ASSERT_TRUE(mapping.connected()) << ::testing::PrintToString(program.lines());
  }
  EXPECT_EQ(page.next_event("tovix://mapping-window").dump(), R"({"event":"destroyed"})");
  ASSERT_TRUE(program.line_containing("window-destroyed", 10s)) << ::testing::PrintToString(program.lines());
  expect_in_order(program.lines(), {"native-capture probe force-released", "runtime engine released its inputs",
                                    "stopping hid session from lifecycle hook", "native-capture force-released"});
  EXPECT_EQ(page.call("hid_send_touch", kTouch)["error"], "session_not_running");
  EXPECT_EQ(program.stop(SIGTERM, 10s), 0);
}

}  // namespace
}  // namespace tovix_lib
