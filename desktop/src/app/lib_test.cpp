// The real program started as a person starts it: its boot lines, its folders, its main window and a normal exit.

#include "app/lib.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "testing/app_fixture.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "testing/program_run.hpp"

namespace tovix_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovix::shell::testing::PageClient;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) found.push_back(entry.path());
  return found;
}

class ProgramStart : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // No DISPLAY: the shell only prints each window's URL. Services bind free ports; the cloud is out of reach.
  std::map<std::string, std::string> env{{"NO_COLOR", "1"},
                                         {"PATH", "/usr/bin:/bin"},
                                         {"HOME", (dir.path() / "home").string()},
                                         {"TOVIX_API_BASE_URL", "http://127.0.0.1:9/api/v1"},
                                         {"TOVIX_LAN_PORT", "0"},
                                         {"TOVIX_CURSOR_PORT", "0"}};
};

TEST_F(ProgramStart, BootsInOrderOpensTheHiddenMainWindowAndFlushesItsLogOnExit) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  env["LOCALAPPDATA"] = (dir.path() / "local").string();
  // A journal where earlier versions kept it is copied over at start.
  fs::create_directories(dir.path() / "local" / "Tovix" / "diagnostics");
  std::ofstream(dir.path() / "local" / "Tovix" / "diagnostics" / "driver-events.jsonl") << "{\"event\":\"old\"}\n";

  testing::ProgramRun program(TOVIX_PROGRAM, env);
  auto window = program.line_containing(R"({"window":"main")", 10s);
  ASSERT_TRUE(window) << ::testing::PrintToString(program.lines());
  std::smatch url;
  ASSERT_TRUE(std::regex_search(
      *window, url, std::regex(R"re("url":"http://127\.0\.0\.1:(\d+)/index\.html\?label=main#token=([0-9a-f]+)")re")))
      << *window;
  const auto port = static_cast<std::uint16_t>(std::stoi(url[1]));
  const std::string host = "127.0.0.1:" + url[1].str();
  ASSERT_TRUE(program.line_containing("boot: setup complete", 5s)) << ::testing::PrintToString(program.lines());

  // The page of the main window: the window is hidden until the page shows it; commands reach the dispatcher.
  boost::beast::error_code error;
  auto page = PageClient::connect(port, "/ipc?label=main", host, "http://" + host, error);
  ASSERT_TRUE(page) << error.message();
  page->send(url[2]);
  // The reply to one request, past the events the program sends meanwhile (the device monitor's first snapshot).
  const auto reply_to = [&](const std::string& request) {
    page->send(request);
    while (true) {
      std::string message = page->read();
      if (!message.starts_with(R"({"event")")) return message;
    }
  };
  EXPECT_EQ(reply_to(R"({"id":1,"window":"isVisible"})"), R"({"id":1,"ok":true,"result":false})");
  EXPECT_EQ(reply_to(R"({"id":2,"cmd":"app_version","args":{}})"), R"({"id":2,"ok":true,"result":"0.10.2104"})");
  EXPECT_EQ(reply_to(R"({"id":3,"window":"show"})"), R"({"id":3,"ok":true,"result":null})");
  EXPECT_EQ(reply_to(R"({"id":4,"window":"isVisible"})"), R"({"id":4,"ok":true,"result":true})");

  EXPECT_EQ(program.stop(SIGTERM, 10s), 0);

  const fs::path app_data = dir.path() / "roaming" / "com.wexlo.tovix";
  EXPECT_EQ(read_text(app_data / "diagnostics" / "driver-events.jsonl"), "{\"event\":\"old\"}\n");
  const auto logs = files_in(app_data / "logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex(R"(tovix\.\d{4}-\d{2}-\d{2}\.log)")));
  const std::string log = read_text(logs[0]);
  // In order, each with whole milliseconds.
  EXPECT_TRUE(std::regex_search(log, std::regex("INFO tovix_lib: boot: libusb backend ready elapsed_ms=\\d+\n"
                                                "(.*\n)*.*INFO tovix_lib: boot: api client ready elapsed_ms=\\d+\n"
                                                "(.*\n)*.*boot: setup entered elapsed_ms=\\d+\n"
                                                "(.*\n)*.*boot: setup complete setup_ms=\\d+ total_ms=\\d+\n")))
      << log;
  EXPECT_EQ(log.find("\x1b["), std::string::npos);  // no colour in the file
  // The window's life and the shutdown steps, in order.
  EXPECT_TRUE(std::regex_search(log, std::regex("INFO tovix_shell: shell: window main opened\n"
                                                "(.*\n)*.*shell: shutdown: exit requested with code 0\n"
                                                "(.*\n)*.*shell: window main closed\n"
                                                "(.*\n)*.*shell: shutdown: event loop ended\n"
                                                "(.*\n)*.*shell: shutdown: tasks finished\n"
                                                "(.*\n)*.*shell: shutdown: server stopped\n"
                                                "(.*\n)*.*shell: shutdown: windows gone\n")))
      << log;
}

TEST_F(ProgramStart, TheApplicationDataFolderIsTheOwnersAloneFromTheFirstRun) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  env["LOCALAPPDATA"] = (dir.path() / "local").string();
  const fs::path app_data = dir.path() / "roaming" / "com.wexlo.tovix";
  testing::ProgramRun program(TOVIX_PROGRAM, env);
  // The first moment the program shows itself: its log is written, and no key file exists on this first run.
  ASSERT_TRUE(program.line_containing(R"({"window":"main")", 10s)) << ::testing::PrintToString(program.lines());
  EXPECT_EQ(fs::status(app_data).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(program.line_containing("boot: setup complete", 10s));
  EXPECT_EQ(program.stop(SIGTERM, 10s), 0);

  // A folder an earlier version left open to others is closed at the next start.
  fs::permissions(app_data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  testing::ProgramRun again(TOVIX_PROGRAM, env);
  ASSERT_TRUE(again.line_containing(R"({"window":"main")", 10s)) << ::testing::PrintToString(again.lines());
  EXPECT_EQ(fs::status(app_data).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(again.line_containing("boot: setup complete", 10s));
  EXPECT_EQ(again.stop(SIGTERM, 10s), 0);
}

TEST_F(ProgramStart, WithoutAppDataTheLogGoesToTheDataFolderAndTheJournalFolderFollowsIt) {
  env["LOCALAPPDATA"] = (dir.path() / "local").string();
  fs::create_directories(dir.path() / "local" / "Tovix" / "diagnostics");
  std::ofstream(dir.path() / "local" / "Tovix" / "diagnostics" / "export-1.json") << "{}";

  testing::ProgramRun program(TOVIX_PROGRAM, env);
  ASSERT_TRUE(program.line_containing("boot: setup complete", 10s)) << ::testing::PrintToString(program.lines());
  EXPECT_EQ(program.stop(SIGINT, 10s), 0);

  const fs::path app_data = dir.path() / "home" / ".local" / "share" / "com.wexlo.tovix";
  EXPECT_EQ(files_in(app_data / "logs").size(), 1u);
  EXPECT_EQ(read_text(app_data / "diagnostics" / "export-1.json"), "{}");
}

TEST_F(ProgramStart, AnEmptyLogFilterSilencesLogging) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  env["SPDLOG_LEVEL"] = "";
  testing::ProgramRun program(TOVIX_PROGRAM, env);
  ASSERT_TRUE(program.line_containing(R"({"window":"main")", 10s));
  EXPECT_FALSE(program.line_containing("boot:", 1s));
  EXPECT_EQ(program.stop(SIGTERM, 10s), 0);
  const auto logs = files_in(dir.path() / "roaming" / "com.wexlo.tovix" / "logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(read_text(logs[0]), "");
}

// TMPDIR naming no folder (missing, a file, empty) is no reason to stop: nothing the program keeps goes there.
TEST_F(ProgramStart, ATmpdirThatNamesNoFolderNeitherStopsItNorChangesWhereItKeepsThings) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  std::ofstream(dir.path() / "a-file") << "not a folder";
  for (const std::string& tmpdir :
       {(dir.path() / "missing").string(), (dir.path() / "a-file").string(), std::string()}) {
    SCOPED_TRACE("TMPDIR=" + tmpdir);
    env["TMPDIR"] = tmpdir;
    testing::ProgramRun program(TOVIX_PROGRAM, env);
    ASSERT_TRUE(program.line_containing("boot: setup complete", 10s)) << ::testing::PrintToString(program.lines());
    EXPECT_EQ(program.stop(SIGTERM, 10s), 0) << ::testing::PrintToString(program.lines());
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  EXPECT_EQ(read_text(dir.path() / "a-file"), "not a folder");
}

TEST_F(ProgramStart, WhenNoPortCanBeBoundTheServicesStayOffWithTheirWarningsAndTheProgramRunsOn) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  env["LD_PRELOAD"] = TOVIX_BIND_REFUSED;
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";  // in a sanitizer build the preloaded library comes first
  testing::ProgramRun program(TOVIX_PROGRAM, env);
  auto window = program.line_containing(R"({"window":"main")", 10s);
  ASSERT_TRUE(window) << ::testing::PrintToString(program.lines());
  ASSERT_TRUE(program.line_containing("boot: setup complete", 5s)) << ::testing::PrintToString(program.lines());
  std::vector<std::string> boot;
  for (const auto& line : program.lines())
    if (line.find("boot: ") != std::string::npos || line.find("failed to start") != std::string::npos)
      boot.push_back(line);
  const std::vector<std::string> expected = {
      "boot: libusb backend ready",
      "boot: api client ready",
      "boot: setup entered",
      "WARN tovix_lib: lan-upload server failed to start: bind lan-upload server: ",
      "boot: lan-upload server started",
      "WARN tovix_lib: cursor-link socket failed to start: bind cursor-link socket: ",
      "boot: cursor-link socket started",
      "boot: setup complete"};
  ASSERT_EQ(boot.size(), expected.size()) << ::testing::PrintToString(boot);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NE(boot[i].find(expected[i]), std::string::npos) << boot[i];

  // The states are there for the commands, which tell the page that the services are off.
  std::smatch url;
  ASSERT_TRUE(std::regex_search(*window, url,
                                std::regex(R"re(127\.0\.0\.1:(\d+)/index\.html\?label=main#token=([0-9a-f]+))re")));
  const std::string host = "127.0.0.1:" + url[1].str();
  boost::beast::error_code error;
  auto page = PageClient::connect(static_cast<std::uint16_t>(std::stoi(url[1])), "/ipc?label=main", host,
                                  "http://" + host, error);
  ASSERT_TRUE(page) << error.message();
  page->send(url[2]);
  testing::await_page(*page);
  EXPECT_EQ(testing::call_command(*page, 1, "lan_upload_start", "{}")["error"], "lan_server_unavailable");
  EXPECT_EQ(testing::call_command(*page, 2, "cursor_link_status", "{}")["result"]["phase"], "offline");
  EXPECT_EQ(program.stop(SIGTERM, 10s), 0);
}

// The stand-in for Chromium (tests/fakes/chromium), as `chromium` in `dir`: it notes there its parent, arguments,
// environment and open descriptors, and the page it is given over its DevTools pipe.
fs::path write_fake_browser(const fs::path& dir) {
  fs::create_directories(dir);
  fs::create_symlink(TOVIX_FAKE_CHROMIUM, dir / "chromium");
  return dir / "chromium";
}

std::vector<std::string> files_named(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& file : files_in(dir))
    if (file.filename().string().starts_with(prefix)) found.push_back(read_text(file));
  return found;
}

// Every file under `dir` that holds `text`.
std::vector<fs::path> files_holding(const fs::path& dir, const std::string& text) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && read_text(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path());
  return found;
}

// `tovix` starts the browser before the program is loaded and becomes the program (the same process), which then
// gives the browser's window its page over the browser's DevTools pipe and serves it: one browser, and the token
// on no command line, in no environment and in no file.
TEST_F(ProgramStart, TheLauncherStartsTheBrowserAndTheProgramItBecomesServesItsWindow) {
  const fs::path fake = dir.path() / "fake-browser";
  write_fake_browser(fake);
  env["APPDATA"] = (dir.path() / "roaming").string();
  env["TOVIX_WINDOW_HOST"] = "browser";
  env["PATH"] = fake.string() + ":/usr/bin:/bin";
  testing::ProgramRun program(TOVIX_PROGRAM, env);
  ASSERT_TRUE(program.line_containing("boot: setup complete", 10s)) << ::testing::PrintToString(program.lines());

  // The stand-in notes what it was given as it starts, and its page once it is given one: by then every start of
  // the program's is noted.
  std::optional<std::string> navigated;
  ASSERT_TRUE(tovix::eventually([&] {
    const auto pages = files_named(fake, "navigated-");
    if (!pages.empty()) navigated = pages[0];
    return navigated.has_value();
  })) << ::testing::PrintToString(program.lines());
  const auto starts = files_named(fake, "args-");
  ASSERT_EQ(starts.size(), 1u) << "the program opened its main window a second time";
  EXPECT_EQ(files_named(fake, "parent-"), std::vector<std::string>{std::to_string(program.pid()) + "\n"});
  // Whatever the program started it with, the browser holds no socket of ours, and its pipe on 3 and 4.
  const auto fds = files_named(fake, "fds-");
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].find("socket:"), std::string::npos) << fds[0];
  EXPECT_NE(fds[0].find("\n3 pipe:"), std::string::npos) << fds[0];
  EXPECT_NE(fds[0].find("\n4 pipe:"), std::string::npos) << fds[0];

  std::smatch url;
  ASSERT_TRUE(std::regex_search(
      *navigated, url, std::regex(R"re(^http://127\.0\.0\.1:(\d+)/index\.html\?label=main#token=([0-9a-f]+)\n$)re")))
      << *navigated;
  const std::string token = url[2];
  const auto port = static_cast<std::uint16_t>(std::stoi(url[1]));
  EXPECT_NE(starts[0].find("--app=http://127.0.0.1:" + url[1].str() + "/blank\n"), std::string::npos) << starts[0];
  EXPECT_EQ(starts[0].find(token), std::string::npos);
  const auto browser_env = files_named(fake, "env-");
  ASSERT_EQ(browser_env.size(), 1u);
  EXPECT_EQ(browser_env[0].find(token), std::string::npos);
  EXPECT_EQ(browser_env[0].find("TOVIX_EARLY_WINDOW"), std::string::npos);
  const std::string program_env = read_text("/proc/" + std::to_string(program.pid()) + "/environ");
  EXPECT_EQ(program_env.find(token), std::string::npos);
  EXPECT_EQ(files_holding(dir.path() / "roaming", token), std::vector<fs::path>{});

  // The window waits on the blank address, which commits nothing, then the page is served with its token.
  const std::string host = "127.0.0.1:" + url[1].str();
  EXPECT_EQ(tovix::shell::testing::http_get(port, "/blank", host), 204);
  boost::beast::error_code error;
  auto page = PageClient::connect(port, "/ipc?label=main", host, "http://" + host, error);
  ASSERT_TRUE(page) << error.message();
  page->send(token);
  page->send(R"({"id":1,"cmd":"app_version","args":{}})");
  std::string reply;
  while ((reply = page->read()).starts_with(R"({"event")")) {
  }
  EXPECT_EQ(reply, R"({"id":1,"ok":true,"result":"0.10.2104"})");
  page.reset();

  // The window closes with the exit, and the browser ends with it.
  EXPECT_EQ(program.stop(SIGTERM, 20s), 0);
}

// A hand-over record that cannot be used (no descriptor, one that is not open) costs the early window, not the
// start: the program says so and opens its window itself.
TEST_F(ProgramStart, AnUnusableLauncherRecordIsLoggedAndTheProgramOpensItsOwnWindow) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  for (const char* record : {"x", "987"}) {
    env["TOVIX_EARLY_WINDOW"] = record;
    testing::ProgramRun program(TOVIX_PROGRAM, env);
    EXPECT_TRUE(program.line_containing(R"({"window":"main")", 10s)) << ::testing::PrintToString(program.lines());
    EXPECT_TRUE(program.line_containing("boot: setup complete", 10s)) << ::testing::PrintToString(program.lines());
    EXPECT_EQ(program.stop(SIGTERM, 10s), 0);
    bool said = false;
    for (const auto& line : program.lines())
      said = said || line.find("the launcher's window is lost") != std::string::npos;
    EXPECT_TRUE(said) << record << ": " << ::testing::PrintToString(program.lines());
  }
}

// Threads refused from some point on, as under a limit on the user's processes: whichever thread of start-up is the
// first refused, the program never dies by a signal nor hangs, but ends the orderly way with status 1 and a line
// that names the thread. The sweep lets 0 threads start, then 1, and so on, until start-up completes; the threads
// met on the way are the start-up's own, in its order (a thread whose refusal went unnoticed shows as the next
// one's name out of its place).
void sweep_refused_threads(std::map<std::string, std::string> env, const std::vector<std::string>& in_order) {
  env["LD_PRELOAD"] = TOVIX_THREADS_REFUSED;
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";  // in a sanitizer build the preloaded library comes first
  std::vector<std::string> met;                      // the thread named by each fatal run, without repeats
  for (int allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 200) << "start-up never completed";
    SCOPED_TRACE("threads allowed: " + std::to_string(allowed));
    env["TOVIX_THREADS_ALLOWED"] = std::to_string(allowed);
    testing::ProgramRun program(TOVIX_PROGRAM, env);
    if (program.line_containing("boot: setup complete", 20s)) {
      // The threads it starts from here on are refused too, yet it runs, and ends normally.
      EXPECT_EQ(program.stop(SIGTERM, 20s), 0) << ::testing::PrintToString(program.lines());
      break;
    }
    ASSERT_EQ(program.wait(20s), 1) << ::testing::PrintToString(program.lines());
    std::optional<std::string> named;
    for (const auto& line : program.lines()) {
      if (line.find("ERROR tovix_lib: fatal") == std::string::npos &&
          line.find("ERROR tovix_lib: boot: start-up cannot go on: ") == std::string::npos)
        continue;
      for (const auto& thread : in_order)
        if (line.find(thread) != std::string::npos) named = thread;
    }
    ASSERT_TRUE(named) << "no line names the refused thread: " << ::testing::PrintToString(program.lines());
    if (met.empty() || met.back() != *named) met.push_back(*named);
  }
  EXPECT_EQ(met, in_order);
}

TEST_F(ProgramStart, AThreadRefusedAtAnyStepOfStartUpEndsItWithItsFatalLineAndStatusOne) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  sweep_refused_threads(env, {"log writer thread", "context thread", "task thread", "page socket thread",
                              "device monitor thread", "boot watchdog thread"});
}

// The same where a keyring answers (tests/with_keyring.sh's private session): the keyring's calls run on threads
// of start-up too, and one refused is neither a slow keyring nor a missing one.
TEST_F(ProgramStart, AThreadRefusedAtAnyStepOfAStartUpThatReadsTheKeyringEndsItWithItsFatalLineAndStatusOne) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (std::getenv("TOVIX_REAL_KEYRING") == nullptr || bus == nullptr) GTEST_SKIP() << "needs tests/with_keyring.sh";
  env["DBUS_SESSION_BUS_ADDRESS"] = bus;
  env["APPDATA"] = (dir.path() / "roaming").string();
  {
    // One start first, which stores what a first start stores (the installation id, the sealing key), so that
    // every start of the sweep asks the keyring the same way.
    testing::ProgramRun first(TOVIX_PROGRAM, env);
    ASSERT_TRUE(first.line_containing("boot: setup complete", 20s)) << ::testing::PrintToString(first.lines());
    ASSERT_EQ(first.stop(SIGTERM, 20s), 0);
  }
  // The first call starts the keyring's thread, and on it GLib's threads for the bus.
  sweep_refused_threads(env, {"log writer thread", "keyring call thread", "keyring D-Bus thread", "context thread",
                              "task thread", "page socket thread", "device monitor thread", "boot watchdog thread"});
}

TEST_F(ProgramStart, HelpAndVersionAnswerAndEndWithoutStarting) {
  env["APPDATA"] = (dir.path() / "roaming").string();
  env["TOVIX_WINDOW_HOST"] = "none";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string first_line;  // of standard output
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tovix [--help | --version]"},
      {{"--version"}, 0, "tovix 0.10.2104"},
      {{"--frobnicate"}, 2, ""},
  };
  for (const auto& c : cases) {
    testing::ProgramRun program(TOVIX_PROGRAM, env, c.args);
    auto first = program.next_line(5s);
    EXPECT_EQ(first.value_or(""), c.first_line) << c.args[0];
    while (program.next_line(5s)) {
    }
    EXPECT_EQ(program.stop(0, 5s), c.code) << c.args[0];
    if (c.args[0] == "--help") {
      const auto& lines = program.lines();
      for (const char* named : {"TOVIX_WINDOW_HOST", "TOVIX_DRIVER_STORE_TOOL"})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
          return l.find(named) != std::string::npos;
        })) << named;
    }
    for (const auto& line : program.lines()) EXPECT_EQ(line.find("\"window\""), std::string::npos) << line;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "roaming" / "com.wexlo.tovix")) << "the program started";
}

}  // namespace
}  // namespace tovix_lib
