// The set-up hook on a running shell (host `none`) with a page played by the shell's test client: the services it
// starts as the page and the network see them, the boot watchdog on a test clock, and the exit path that ends them.

#include "app/setup.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "app/lifecycle.hpp"
#include "app/port_setting.hpp"
#include "engine/bridge.hpp"
#include "testing/app_fixture.hpp"
#include "testing/log_capture.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/pal/fake/fake_usb.hpp"

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tovix::eventually;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

// The fallback comes from the caller, so anything that is not a whole port number gives 8421 here.
// "0" is a valid setting and stays 0, which differs from falling back. The edge is 65535, since
// 65536 already falls back. One plus sign is accepted, while "++1" and "+-1" are not. Trimming
// also covers the no-break space and the ideographic space. The "\xff" row is two literals because
// the hex escape would otherwise take in the digits after it.
TEST(PortSetting, ReadsTrimmedDecimalPortsAndFallsBackForAnythingElse) {
  const struct {
    // Empty optional stands for a variable that is not set, which is a different case from one set
    // to an empty string.
    std::optional<std::string> text;
    std::uint16_t port;
  } cases[] = {
      {" 8500 ", 8500},
      {"+8500", 8500},
      {"\t+8500\n", 8500},
      {"\u00a08500\u3000", 8500},
      {"0", 0},
      {"65535", 65535},
      {"x", 8421},
      {"70000", 8421},
      {"65536", 8421},
      {"-1", 8421},
      {"", 8421},
      {"   ", 8421},
      {"+", 8421},
      {"+-1", 8421},
      {"++1", 8421},
      {"85 00", 8421},
      {"8500x", 8421},
      {"\xff"
       "8500",
       8421},
      {std::nullopt, 8421},
  };
  for (const auto& c : cases) EXPECT_EQ(port_setting(c.text, kDefaultLanPort), c.port) << c.text.value_or("<unset>");
  // The same bad text with the other default gives 8422, so the fallback is the argument and not a
  // constant inside port_setting.
  EXPECT_EQ(port_setting("x", kDefaultCursorPort), 8422);
}

// The order of the members matters. `running` uses `dir` and `usb` while it is built, and `page`
// needs `running`, so each is declared after what it uses. Destruction goes the other way: the
// page goes first, then the shell, then the bus and the log. The hook is not run by the fixture,
// so a test can still change `env` or `inputs_spawn` before it calls run_setup().
class SetupHook : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so the services end while the shell and the fake bus
  // still exist. A test that never ran the hook on `running` has no BootServices there, and the
  // call returns at once.
  void TearDown() override { stop_boot_services(running.shell()); }

  void run_setup() {
    // The USB handle and the session flag come from the shell's own state, so the monitor works on
    // the same objects as the rest of this shell.
    const UsbState& usb_state = *running.shell().state<UsbState>();
    setup(running.shell(), SetupInputs{.usb_handle = usb_state.usb_handle,
                                       .hid_session_running = usb_state.hid_session_running,
                                       .boot_start = std::chrono::steady_clock::now(),
                                       .env = [this](const std::string& name) -> std::optional<std::string> {
                                         // The map is searched when the hook asks, not when the
                                         // fixture is built, so entries written just before
                                         // run_setup() count. A name that is absent reads as
                                         // unset, so TOVIX_DEVICE_MONITOR is not "off" and the
                                         // monitor runs.
                                         if (auto found = env.find(name); found != env.end()) return found->second;
                                         return std::nullopt;
                                       },
                                       .clock = clock,
                                       .watchdog_delay = 1s,
                                       .spawn = inputs_spawn});
  }
  // Left empty, the services get ordinary threads from tovix::spawn_named. A test that wants a
  // thread refused sets this before run_setup().
  tovix::ThreadStarter inputs_spawn;
  // Valid only after run_setup(), because the hook registers BootServices near its end. Stopping
  // the services does not remove the state, so tests may look at it afterwards.
  BootServices& services() { return *running.shell().state<BootServices>(); }

  // The next event of that name the page gets, skipping other messages.
  static nlohmann::json next_event(PageClient& page, std::string_view name) {
    // Messages that come before the wanted event are consumed and lost, so events must be asked
    // for in the order they arrive. When a read gives no text, the loop ends with an object
    // holding "missing", and the caller's expectation then fails with the reason in its output.
    while (true) {
      boost::beast::error_code error;
      auto text = page.read(error);
      if (!text) return {{"missing", error.message()}};
      auto message = nlohmann::json::parse(*text);
      if (message.value("event", "") == name) return message["payload"];
    }
  }
  // Raises the id before use, so the first call has id 1 and no two calls on this page share one.
  nlohmann::json call(std::string_view command, std::string_view args = "{}") {
    return testing::call_command(*page, ++last_id, command, args);
  }

  testing::LogCapture log;  // first: it sees everything and outlives it
  testing::TempDir dir;
  tovix::pal::fake::FakeUsb usb;
  // One clock paces both the monitor and the watchdog, which is why the tests wait for two waiters
  // before they move it.
  std::shared_ptr<tovix::FakeClock> clock = std::make_shared<tovix::FakeClock>();
  // Port 0 lets the system choose a free port for each service, so a test does not depend on the
  // default ports being free.
  std::map<std::string, std::string> env{{"TOVIX_LAN_PORT", "0"}, {"TOVIX_CURSOR_PORT", "0"}};
  RunningShell running{testing::app_shell(dir.path(), {.adjust = testing::on_bus(usb)}), {"main"}};
  testing::ShellLinkCut link{running};
  // The page is connected before any test runs the hook. The boot event goes only to pages already
  // listening, so a page made later would miss it.
  std::unique_ptr<PageClient> page = [this] {
    auto client = PageClient::page(running);
    testing::await_page(*client);
    return client;
  }();
  int last_id = 0;
};

TEST_F(SetupHook, TheDeviceEventReachesThePageAtOnceAndWheneverTheAttachedDevicesChange) {
  run_setup();
  EXPECT_EQ(next_event(*page, "tovix://device")["deviceCount"], 0) << "the first snapshot is always sent";

  // The devices change only once both threads wait. Changing them earlier could put the phone into
  // the first snapshot, and no second event would follow.
  ASSERT_TRUE(clock->reached_wait(2)) << "the monitor and the watchdog wait";
  usb.backend.devices = {tovix::pal::fake::fake_phone(14, 0x4EE7, u"S1")};
  // Two seconds also pass the watchdog's delay of one second; whatever that sends to the page,
  // next_event() skips it.
  clock->advance(2s);
  const auto changed = next_event(*page, "tovix://device");
  EXPECT_EQ(changed["phoneCount"], 1) << changed;
  EXPECT_EQ(changed["phones"][0]["serial"], "S1");
}

TEST_F(SetupHook, TakenPortsFallBackToFreeOnesThatTheServicesReport) {
  // Both sockets stay open until the test ends, so the two ports remain taken while the hook tries
  // them. They are bound to port 0 first and asked for the number they got.
  asio::io_context io;
  asio::ip::tcp::acceptor taken_tcp(io, {asio::ip::address_v4::any(), 0});
  asio::ip::udp::socket taken_udp(io, {asio::ip::address_v4::any(), 0});
  const auto lan_port = taken_tcp.local_endpoint().port();
  const auto cursor_port = taken_udp.local_endpoint().port();
  // The space and the plus sign are accepted by port_setting, so the services do try the taken
  // ports. Were the text refused, the defaults would be tried and the fallback to a free port
  // would not be tested.
  env["TOVIX_LAN_PORT"] = " " + std::to_string(lan_port) + " ";
  env["TOVIX_CURSOR_PORT"] = "+" + std::to_string(cursor_port);
  run_setup();

  ASSERT_TRUE(services().lan_server);
  const auto lan_bound = services().lan_server->port();
  EXPECT_NE(lan_bound, lan_port);
  EXPECT_EQ(log.containing("lan-upload server listening on 0.0.0.0:" + std::to_string(lan_bound)).size(), 1u);
  const auto started = call("lan_upload_start");
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["result"]["port"], lan_bound);
  asio::ip::tcp::socket phone(io);
  boost::system::error_code refused;
  phone.connect({asio::ip::make_address_v4("127.0.0.1"), lan_bound}, refused);
  EXPECT_FALSE(refused) << "the server listens there";

  auto& link_state = *running.shell().state<cursor_link::CursorLinkState>();
  std::optional<std::uint16_t> cursor_bound, upload_port;
  {
    // The link has a thread of its own, so its inner fields are read under its lock.
    std::lock_guard lock(link_state.inner_lock);
    cursor_bound = link_state.inner.local_port;
    upload_port = link_state.inner.upload_port;
  }
  ASSERT_TRUE(cursor_bound);
  EXPECT_NE(*cursor_bound, cursor_port);
  EXPECT_EQ(upload_port, lan_bound) << "the link tells the phone where the upload server is";
  EXPECT_EQ(log.containing("cursor-link socket listening on 0.0.0.0:" + std::to_string(*cursor_bound)).size(), 1u);
  EXPECT_TRUE(log.containing("failed to start").empty());

  const auto lines = log.lines();
  const long lan_step = testing::LogCapture::find(lines, "boot: lan-upload server started step_ms=");
  // Each search starts at the line found before it, so the three results also prove the order:
  // upload server, then link, then completion.
  const long cursor_step = testing::LogCapture::find(lines, "boot: cursor-link socket started step_ms=", lan_step);
  EXPECT_GE(lan_step, 0);
  EXPECT_GT(cursor_step, lan_step);
  EXPECT_GT(testing::LogCapture::find(lines, "boot: setup complete setup_ms=", cursor_step), cursor_step);
}

// A thread starter that refuses the `nth` thread named `name` (counting from 1), as a system out of threads would.
tovix::ThreadStarter refusing(std::string name, int nth) {
  // The counter is shared because a std::function may be copied; all copies of the starter then
  // count together.
  auto asked = std::make_shared<std::atomic<int>>(0);
  return [name = std::move(name), nth, asked](std::string wanted, std::function<void()> body) {
    // Only threads with the given name are counted, and only the nth is refused. With nth 1 the
    // first such request throws and a second one would get its thread.
    if (wanted == name && ++*asked == nth) throw std::system_error(EAGAIN, std::generic_category(), "thread refused");
    return tovix::spawn_named(std::move(wanted), std::move(body));
  };
}

// A failed upload server does not stop start-up. Its state is registered all the same, so the
// commands find it and answer with an error, and the link gets a null server and therefore no
// upload port.
TEST_F(SetupHook, AnUploadServerRefusedAThreadStaysOffAndItsCommandsSaySo) {
  inputs_spawn = refusing("tovix-lan-upload", 10);  // one of its I/O threads, after the upload threads
  run_setup();
  EXPECT_FALSE(services().lan_server);
  EXPECT_EQ(log.containing("WARN tovix_lib: lan-upload server failed to start: spawn lan-upload thread: ").size(), 1u);
  EXPECT_EQ(call("lan_upload_start")["error"], "lan_server_unavailable");
  EXPECT_EQ(call("lan_app_install_info")["error"], "lan_server_unavailable");
  auto& link_state = *running.shell().state<cursor_link::CursorLinkState>();
  {
    std::lock_guard lock(link_state.inner_lock);
    EXPECT_EQ(link_state.inner.upload_port, std::nullopt) << "the phone is told of no upload server";
  }
  EXPECT_EQ(log.containing("boot: setup complete").size(), 1u);
}

TEST_F(SetupHook, AMonitorOrWatchdogRefusedItsThreadEndsTheProgramTheOrderlyWay) {
  // The log is shared by both rounds and keeps the lines of the first, so the expected count grows
  // from 1 to 2.
  std::size_t ended = 0;
  for (const char* thread : {"tovix-device-mon", "tovix-boot-watch"}) {
    SCOPED_TRACE(thread);
    // Each round needs its own shell, because the hook asks that shell to exit.
    RunningShell other{testing::app_shell(dir.path(), {.handler = {}, .adjust = testing::on_bus(usb)}), {"main"}};
    const UsbState& usb_state = *other.shell().state<UsbState>();
    // The lookup answers "0" for every name. That gives free ports, and it is not "off" for the
    // monitor, so the monitor's thread is requested in both rounds.
    setup(other.shell(), SetupInputs{.usb_handle = usb_state.usb_handle,
                                     .hid_session_running = usb_state.hid_session_running,
                                     .boot_start = std::chrono::steady_clock::now(),
                                     .env = [](const std::string&) -> std::optional<std::string> { return "0"; },
                                     .clock = clock,
                                     .spawn = refusing(thread, 1)});
    EXPECT_EQ(log.containing("boot: start-up cannot go on: spawn ").size(), ++ended);
    EXPECT_TRUE(log.containing("boot: setup complete").empty());
    EXPECT_EQ(other.stop(), 1) << "the program ends with status 1";
    // The upload server and the link were started before the refusal, and in the second round the
    // monitor too. The hook registered them before asking for the exit, so this call can find and
    // stop them.
    stop_boot_services(other.shell());
  }
}

TEST_F(SetupHook, TheBootEventReachesThePagesListeningThenOnly) {
  run_setup();
  const auto boot = next_event(*page, "tovix://diag");
  EXPECT_EQ(boot["code"], "core.boot");
  EXPECT_EQ(boot["message"], "tovix started; core v0.10.2104 on windows");
  EXPECT_EQ(boot["severity"], "info");
  EXPECT_EQ(boot["step"], "enumerate");
  EXPECT_EQ(boot["event_id"].get<std::string>().size(), 36u);

  // By now the first device snapshot has gone out. Without this wait it could reach the later page
  // ahead of the reply and spoil the check below.
  ASSERT_TRUE(clock->reached_wait(2)) << "the monitor has sent its first snapshot too";
  auto later = PageClient::page(running);
  later->send(testing::request(1, "app_version", "{}"));
  const auto first = later->read();
  EXPECT_EQ(nlohmann::json::parse(first)["id"], 1) << "a page that came later got no boot event first: " << first;
}

TEST_F(SetupHook, TheWatchdogShowsTheMainWindowOnlyWhenThePageHasNotShownIt) {
  run_setup();
  ASSERT_TRUE(clock->reached_wait(2));
  // Exactly the watchdog_delay that run_setup() passes, so the watchdog's wait ends here.
  clock->advance(1s);
  // The watchdog decides on its own thread after the clock moves, so the outcome is polled, not
  // read once.
  ASSERT_TRUE(eventually([&] { return services().watchdog->outcome() != BootWatchdog::Outcome::waiting; }));
  EXPECT_EQ(services().watchdog->outcome(), BootWatchdog::Outcome::forced);
  EXPECT_EQ(running.shell().window("main")->is_visible().value(), true);
  EXPECT_EQ(log.containing("WARN tovix_lib: boot: frontend never revealed window; forcing show").size(), 1u);
}

TEST_F(SetupHook, TheWatchdogLeavesAWindowThatItsPageShowedAlone) {
  run_setup();
  page->send(R"({"id":77,"window":"show"})");
  // Waits for the reply to the show request, so the window is shown before the clock moves. Events
  // carry no id, read as 0 and are skipped.
  while (nlohmann::json::parse(page->read()).value("id", 0) != 77) {
  }
  ASSERT_TRUE(clock->reached_wait(2));
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return services().watchdog->outcome() != BootWatchdog::Outcome::waiting; }));
  EXPECT_EQ(services().watchdog->outcome(), BootWatchdog::Outcome::shown);
  EXPECT_TRUE(log.containing("forcing show").empty());
}

// The six commands that the dispatcher carries out itself, with the states the hook registered.
TEST_F(SetupHook, TheDispatchersOwnCommandsAnswerWithTheirOwnersServices) {
  ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1);
  run_setup();
  const auto snapshot = call("device_snapshot");
  EXPECT_EQ(snapshot["result"], nlohmann::json::parse(R"({"state":"disconnected","phones":[],"bridges":[],"others":[],)"
                                                      R"("primaryPlatformId":null,"deviceCount":0,"phoneCount":0})"));

  // The three devices cover three sources of rotations. "two" lists usable ones, "keys" has only
  // 1.5, which is not a whole number, so the keys of orientationByRotation are used, and "none"
  // has neither.
  ASSERT_EQ(call("calibration_save", R"({"deviceKey":"two","payload":{"requiredRotations":[90,270]}})")["ok"], true);
  ASSERT_EQ(call("calibration_save", R"({"deviceKey":"keys","payload":{"requiredRotations":[1.5],)"
                                     R"("orientationByRotation":{"0":"p","180":"pi","270":"lr","90":"ll"}}})")["ok"],
            true);
  ASSERT_EQ(call("calibration_save", R"({"deviceKey":"none","payload":{}})")["ok"], true);
  // The engine is not running for either orientation row, yet "Portrait" gets its own error, so
  // the name is checked first and its case matters. The last two rows belong together: a manual
  // rotation set before any device is selected succeeds but leaves nothing to get.
  const struct {
    const char* command;
    const char* args;
    const char* answer;  // the result, or the error text as JSON
  } cases[] = {
      {"cursor_link_cal_set_rotation", R"({"target":"portrait"})", R"("no_peer")"},
      {"cursor_link_cal_pen_probe", R"({"sampleId":"s1","repeat":2,"bxPct":12.5,"byPct":40})", R"("no_peer")"},
      {"runtime_engine_set_orientation", R"({"orientation":"Portrait"})", R"("engine_bad_orientation: Portrait")"},
      {"runtime_engine_set_orientation", R"({"orientation":"portrait"})", R"("engine_not_running")"},
      {"profile_calibration_select", R"({"profileId":"p","deviceKey":"unknown"})", R"("calibration_device_missing")"},
      {"profile_calibration_set_manual_rotation", R"({"profileId":"p","rotation":90})", "null"},
      {"profile_calibration_get", R"({"profileId":"p"})", "null"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command, c.args);
    // Compares JSON text, so an expected string keeps its quotes and an empty result is the word
    // null.
    EXPECT_EQ((reply["ok"] == true ? reply["result"] : reply["error"]).dump(), c.answer) << c.command << " " << c.args;
  }

  // The manual rotation is the first allowed one, or 0 when there are none. For "keys" the list
  // follows the order of the keys, 0, 180, 270, 90, not their size.
  const struct {
    const char* device;
    const char* rotations;
    int manual;
  } selections[] = {{"two", "[90,270]", 90}, {"keys", "[0,180,270,90]", 0}, {"none", "[]", 0}};
  for (const auto& s : selections) {
    const auto reply = call("profile_calibration_select",
                            std::string(R"({"profileId":"p","deviceKey":")") + s.device + "\"}");
    ASSERT_EQ(reply["ok"], true) << reply;
    const auto& selection = reply["result"];
    EXPECT_EQ(selection["allowedManualRotations"].dump(), s.rotations) << s.device;
    EXPECT_EQ(selection["manualRotation"], s.manual) << s.device;
    EXPECT_EQ(selection["mode"], "autoWhenAppConnected");
    EXPECT_EQ(selection["selectedDeviceKey"], s.device);
  }
  // The device selected last is "none", which allows no rotations, yet -90 is accepted and comes
  // back as -90, not as 270.
  ASSERT_EQ(call("profile_calibration_set_manual_rotation", R"({"profileId":"p","rotation":-90})")["result"], nullptr);
  EXPECT_EQ(call("profile_calibration_get", R"({"profileId":"p"})")["result"]["manualRotation"], -90);

  ASSERT_EQ(call("runtime_engine_start")["ok"], true);
  EXPECT_EQ(call("runtime_engine_set_orientation", R"({"orientation":"landscapeLeft"})")["result"], nullptr);
  // stop_boot_services() covers the four boot services and not the engine, so the test ends the
  // engine it started.
  runtime_engine::bridge::engine_bridge().stop();
}

// The exit path with every service of the hook running and the engine holding input: the order of its steps as the
// log records them, and each service really ended.
TEST_F(SetupHook, ExitReleasesTheInputPathThenStopsTheServicesInOrderBeforeTheLinkIsCut) {
  run_setup();
  ASSERT_EQ(call("runtime_engine_start")["ok"], true);
  ASSERT_TRUE(clock->reached_wait(2));
  const auto lan_port = services().lan_server->port();

  on_run_event(running.shell(), {tovix::shell::RunEventKind::exit_requested});
  EXPECT_TRUE(log.containing("shutdown:").empty()) << "only the exit event acts";
  on_run_event(running.shell(), {tovix::shell::RunEventKind::exit});
  end_services(running.shell());

  const auto lines = log.lines();
  // Each step is sought from the line after the previous match. A step that is missing fails the
  // check but leaves `at` unchanged, so the steps after it are still tested.
  long at = 0;
  for (const char* step :
       {"shutdown: releasing inputs and stopping the hid session", "runtime engine released its inputs",
        "native-capture force-released", "native-capture probe force-released", "shutdown: boot watchdog stopped",
        "shutdown: device monitor stopped", "shutdown: lan-upload server stopped",
        "shutdown: cursor-link socket stopped", "shutdown: services ended"}) {
    const long found = testing::LogCapture::find(lines, step, at);
    EXPECT_GE(found, at) << step << " not after the step before";
    if (found >= 0) at = found + 1;
  }
  EXPECT_TRUE(log.containing("did not stop in time").empty());
  EXPECT_TRUE(log.containing("stopping hid session from lifecycle hook").empty()) << "no session ran";

  // The clock was never moved, so the watchdog was still waiting when it was stopped and did not
  // force the window.
  EXPECT_EQ(services().watchdog->outcome(), BootWatchdog::Outcome::stopped);
  // One wait for the monitor and one for the watchdog, both begun before the exit.
  EXPECT_EQ(clock->waits().size(), 2u) << "the monitor began no further round";
  EXPECT_FALSE(services().cursor_link->receiver.joinable()) << "the link's thread was joined";
  asio::io_context io;
  asio::ip::tcp::socket phone(io);
  boost::system::error_code refused;
  phone.connect({asio::ip::make_address_v4("127.0.0.1"), lan_port}, refused);
  EXPECT_TRUE(refused) << "the upload server no longer listens";
  // The shell still answers commands here; the error shows that the exit path ended the engine
  // started above.
  EXPECT_EQ(call("runtime_engine_set_orientation", R"({"orientation":"portrait"})")["error"], "engine_not_running");
}

// Whether something accepts a connection on 127.0.0.1 at that port.
bool accepts(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

TEST_F(SetupHook, TheUploadServerListensForTheScanToUploadCodeAndStopsOnTheWayOut) {
  run_setup();
  const auto started = call("lan_upload_start");
  ASSERT_EQ(started["ok"], true) << started;
  const auto& code = started["result"];
  const auto port = code["port"].get<std::uint16_t>();
  EXPECT_NE(port, 0);
  // The address in the code must end with the port the server really has and the token from the
  // same answer.
  EXPECT_TRUE(
      code["url"].get<std::string>().ends_with(":" + std::to_string(port) + "/?t=" + code["token"].get<std::string>()));
  EXPECT_TRUE(accepts(port));

  // Stops the services directly, without the exit events. The same port is tried before and after,
  // so the refusal comes from the stop. TearDown then makes the call a second time.
  stop_boot_services(running.shell());
  EXPECT_FALSE(accepts(port));
}

}  // namespace
}  // namespace tovix_lib
