// Window hosts: what each one does with a built window.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/log.hpp"
#include "tovix/shell/testing/window_settings.hpp"
#include "tovix/shell/window_host.hpp"
#include "close_request_hook.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;
using testing::labelled;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellWindowHost, NonePrintsOneJsonLinePerWindow) {
  std::ostringstream out;
  auto host = make_none_host(out);
  ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:1/index.html?label=main#token=ab"));
  ASSERT_TRUE(host->open(labelled("mapping"), "http://127.0.0.1:1/index.html?label=mapping#token=ab"));
  EXPECT_EQ(out.str(), "{\"window\":\"main\",\"url\":\"http://127.0.0.1:1/index.html?label=main#token=ab\"}\n"
                       "{\"window\":\"mapping\",\"url\":\"http://127.0.0.1:1/index.html?label=mapping#token=ab\"}\n");
}

// The program's log lines go to standard output too, from any thread. A window's line that went out in pieces
// could be split by one of them, and whoever reads the window's address from the output would never find it.
TEST(ShellWindowHost, NoneWindowLinesStayWholeBesideLogLinesOnStandardOutput) {
  char path[] = "/tmp/tovix-none-host-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(file, STDOUT_FILENO);
  constexpr int kWindows = 3000;
  {
    auto logger = std::make_shared<spdlog::logger>("none-host-test", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    std::atomic<bool> done{false};
    std::thread logging([&] {
      while (!done) logger->info("a log line from another thread");
    });
    auto host = make_none_host(std::cout);
    WindowSettings settings;
    settings.label = "main";
    for (int i = 0; i < kWindows; ++i) (void)host->open(settings, "http://127.0.0.1:1/index.html?label=main#token=ab");
    done = true;
    logging.join();
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  std::ifstream in(path);
  int whole = 0;
  for (std::string line; std::getline(in, line);)
    if (line == R"({"window":"main","url":"http://127.0.0.1:1/index.html?label=main#token=ab"})") ++whole;
  ::unlink(path);
  EXPECT_EQ(whole, kWindows);
}

// The stand-in has no window to close, so the host ends it once this grace is over.
constexpr std::chrono::milliseconds kGrace{500};

// The stand-in for Chromium (tests/fakes/chromium) in a fresh folder, where it notes each start: args-PID,
// sched-PID, navigated-PID (the page it was given over its DevTools pipe) and more.
struct FakeChromium {
  fs::path dir;
  fs::path program;

  FakeChromium() {
    char pattern[] = "/tmp/tovix-host-test-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    program = dir / "chromium";
    fs::create_symlink(TOVIX_FAKE_CHROMIUM, program);
  }
  ~FakeChromium() { fs::remove_all(dir); }

  // The argument lists of the starts so far, waiting up to a deadline for `count` of them.
  std::vector<std::string> args(std::size_t count) const { return files("args-", count); }

  // What the starts so far wrote under `prefix`, waiting up to a deadline for `count` of them.
  std::vector<std::string> files(const std::string& prefix, std::size_t count) const {
    std::vector<std::string> found;
    tovix::eventually([&] {
      found.clear();
      for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(read_text(entry.path()));
      return found.size() >= count;
    });
    return found;
  }
};

std::string argument(const std::string& args, std::string_view name) {
  auto at = args.find(std::string(name) + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 1;
  return args.substr(at, args.find('\n', at) - at);
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

bool has_line(const std::string& args, const std::string& line) { return args.find(line + "\n") != std::string::npos; }

// The argument list of the start whose --app is `app`.
std::string start_on(const std::vector<std::string>& starts, const std::string& app) {
  for (const auto& args : starts)
    if (argument(args, "--app") == app) return args;
  ADD_FAILURE() << app << " in none of " << ::testing::PrintToString(starts);
  return {};
}

// DISPLAY as a test sets it, put back afterwards.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* value) {
    if (const char* was = std::getenv("DISPLAY")) saved_ = was;
    if (value)
      ::setenv("DISPLAY", value, 1);
    else
      ::unsetenv("DISPLAY");
  }
  ~ScopedDisplay() {
    if (saved_)
      ::setenv("DISPLAY", saved_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> saved_;
};

// Each run draws its own window class, so that the capture of one copy never takes another copy's window.
TEST(ShellWindowHost, WindowClassesAreThisRunsOwn) {
  const std::string suffix = window_class_suffix("mapping");
  ASSERT_TRUE(suffix.starts_with("launch-mapping-") && suffix.ends_with(".html")) << suffix;
  EXPECT_EQ(suffix.size(), std::string("launch-mapping-.html").size() + 16) << suffix;
  EXPECT_EQ(window_class_suffix("mapping"), suffix) << "the same for the whole run";
  EXPECT_NE(window_class_suffix("main"), suffix);
}

// Without an X display Chromium chooses its own platform (a Wayland session without XWayland).
TEST(ShellWindowHost, WithoutAnXDisplayTheBrowserChoosesItsPlatform) {
  ScopedDisplay display(nullptr);
  FakeChromium chromium;
  {
    auto host = make_browser_host({.chromium = chromium.program.string(), .data_dir = {}, .exit_grace = kGrace});
    ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=0123abcd"));
    auto starts = chromium.args(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(has_line(starts[0], "--ozone-platform=x11")) << starts[0];
    host->close("main");
  }
}

// The token must not appear on a command line, which every local user can read. The first window's browser waits
// on a blank page of the page's origin and gets its page over its DevTools pipe; a later window's Chromium only
// hands its window to that browser, and gets a private launch page that forwards to its page.
TEST(ShellWindowHost, BrowserWindowsShareOneProfileAndGetTheirPagesPastTheCommandLine) {
  ScopedDisplay display(":7");
  FakeChromium chromium;
  const fs::path data = chromium.dir / "data";
  const std::string url = "http://127.0.0.1:9/index.html?label=main#token=0123abcd";
  const std::string mapping_url = "http://127.0.0.1:9/index.html?label=mapping#token=0123abcd";
  fs::path launch;
  {
    auto host = make_browser_host({.chromium = chromium.program.string(), .data_dir = data, .exit_grace = kGrace});
    WindowSettings settings;
    settings.label = "main";
    settings.size = {1280, 820};
    ASSERT_TRUE(host->open(settings, url));
    settings.label = "mapping";
    ASSERT_TRUE(host->open(settings, mapping_url));
    auto starts = chromium.args(2);
    ASSERT_EQ(starts.size(), 2u);
    for (const auto& args : starts) {
      // On the display's X server (XWayland on a Wayland session), where the mouse capture can hold the window.
      EXPECT_TRUE(has_line(args, "--ozone-platform=x11")) << args;
      EXPECT_EQ(args.find("token"), std::string::npos) << args;
      EXPECT_TRUE(has_line(args, "--window-size=1280,820")) << args;
      EXPECT_EQ(argument(args, "--user-data-dir"), (data / "profile").string());
      // It would lay a bar about automated control over the window.
      EXPECT_FALSE(has_line(args, "--enable-automation")) << args;
      if (::geteuid() == 0) {
        // As root Chromium needs --no-sandbox, and --test-type keeps its warning bar about it away.
        EXPECT_TRUE(has_line(args, "--no-sandbox")) << args;
        EXPECT_TRUE(has_line(args, "--test-type")) << args;
      }
    }
    EXPECT_TRUE(has_line(start_on(starts, "http://127.0.0.1:9/blank"), "--remote-debugging-pipe"));
    EXPECT_EQ(chromium.files("navigated-", 1), std::vector<std::string>{url + "\n"});

    const std::string later = start_on(starts, "file://" + (data / window_class_suffix("mapping")).string());
    EXPECT_FALSE(has_line(later, "--remote-debugging-pipe")) << later;
    launch = data / window_class_suffix("mapping");
    EXPECT_NE(read_text(launch).find("location.replace(\"" + mapping_url + "\")"), std::string::npos);
    EXPECT_EQ(mode_of(launch), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_FALSE(fs::exists(data / window_class_suffix("main")));
    host->close("main");
    host->close("mapping");
  }
  // The browser ended and wrote its profile; the profile stays, the launch pages with the token are gone.
  EXPECT_EQ(read_text(data / "profile" / "Last Session"), "bye\n");
  EXPECT_FALSE(fs::exists(launch));
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(data)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"profile"});
}

// Where the pipe cannot serve, the first window still opens, with a launch page: when a browser of another run
// holds the profile already (a Chromium started on it only hands its window over), and when the browser drops the
// pipe before it has the page.
TEST(ShellWindowHost, WhereThePipeCannotServeTheFirstWindowOpensWithALaunchPage) {
  struct Case {
    const char* name;
    bool profile_held;
    bool pipe_dropped;
    std::size_t starts;  // of Chromium, the launch page's the last
  };
  for (const Case& c : {Case{"profile held", true, false, 1}, Case{"pipe dropped", false, true, 2}}) {
    SCOPED_TRACE(c.name);
    FakeChromium chromium;
    const fs::path data = chromium.dir / "data";
    fs::create_directories(data / "profile");
    // Chromium's lock names its holder, "HOST-PID": this test's own process stands for a live browser.
    if (c.profile_held)
      fs::create_symlink("somehost-" + std::to_string(::getpid()), data / "profile" / "SingletonLock");
    if (c.pipe_dropped) ::setenv("FAKE_CHROMIUM_DROPS_PIPE", "1", 1);
    const std::string url = "http://127.0.0.1:9/index.html?label=main#token=0123abcd";
    {
      auto host = make_browser_host({.chromium = chromium.program.string(), .data_dir = data, .exit_grace = kGrace});
      ASSERT_TRUE(host->open(labelled("main"), url));
      auto starts = chromium.args(c.starts);
      ASSERT_EQ(starts.size(), c.starts);
      const std::string launched = start_on(starts, "file://" + (data / window_class_suffix("main")).string());
      EXPECT_FALSE(has_line(launched, "--remote-debugging-pipe")) << launched;
      EXPECT_NE(read_text(data / window_class_suffix("main")).find(url), std::string::npos);
      EXPECT_TRUE(chromium.files("navigated-", 0).empty());
      host->close("main");
    }
    ::unsetenv("FAKE_CHROMIUM_DROPS_PIPE");
    EXPECT_FALSE(fs::exists(data / window_class_suffix("main")));
  }
}

// No browser prompt may lie over the program's windows: the browser that holds the profile starts with its password
// manager's save bubble and its translation offer off, and what else its preferences hold stays as it wrote it.
TEST(ShellWindowHost, TheBrowserStartsWithItsPasswordAndTranslationPromptsOff) {
  struct Case {
    const char* name;
    const char* before;  // Default/Preferences before the start; nullptr for none
    bool kept;           // whether the prompts are set off
  };
  for (const Case& c :
       {Case{"fresh profile", nullptr, true},
        Case{"profile of an earlier run",
             R"({"profile":{"name":"Person 1","password_manager_enabled":true},"browser":{"x":1},"translate":7})",
             true},
        Case{"torn file", R"({"profile":)", false}}) {
    SCOPED_TRACE(c.name);
    FakeChromium chromium;
    const fs::path data = chromium.dir / "data";
    const fs::path preferences = data / "profile" / "Default" / "Preferences";
    if (c.before) {
      fs::create_directories(preferences.parent_path());
      std::ofstream(preferences) << c.before;
    }
    {
      auto host = make_browser_host({.chromium = chromium.program.string(), .data_dir = data, .exit_grace = kGrace});
      ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=ab"));
      const auto found = chromium.files("prefs-", 1);
      ASSERT_EQ(found.size(), 1u);
      if (!c.kept) {
        // The browser's own file, torn: left for the browser to mend rather than replaced by ours.
        EXPECT_EQ(found[0], c.before);
      } else {
        const auto seen = nlohmann::json::parse(found[0]);
        EXPECT_EQ(seen["credentials_enable_service"], false);
        EXPECT_EQ(seen["profile"]["password_manager_enabled"], false);
        EXPECT_EQ(seen["translate"]["enabled"], false);
        if (c.before) {
          EXPECT_EQ(seen["profile"]["name"], "Person 1");
          EXPECT_EQ(seen["browser"], nlohmann::json({{"x", 1}}));
        }
        EXPECT_EQ(mode_of(preferences), 0600u);
      }
      host->close("main");
    }
  }
}

// A close the browser holds back for the page's unsaved work (its question before the unload) is dismissed and handed
// to whoever hears the host's close requests, so that the page asks in its own words; other dialogs are left alone.
TEST(ShellWindowHost, TheBrowsersQuestionBeforeAnUnloadBecomesACloseRequest) {
  FakeChromium chromium;
  std::mutex lock;
  std::vector<std::string> asked;
  {
    auto host = make_browser_host(
        {.chromium = chromium.program.string(), .data_dir = chromium.dir / "data", .exit_grace = kGrace});
    hear_close_requests(*host, [&](const std::string& label) {
      std::lock_guard held(lock);
      asked.push_back(label);
      return true;
    });
    ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=ab"));
    EXPECT_EQ(chromium.files("dialogs-", 1), std::vector<std::string>{R"([{"accept": false}])"
                                                                      "\n"});
    hear_close_requests(*host, {});
    {
      std::lock_guard held(lock);
      EXPECT_EQ(asked, std::vector<std::string>{"main"});
    }
    host->close("main");
  }
}

// Once the browser took the page's navigation, a command it refuses afterwards (those that set up the close watch)
// costs the watch and nothing else: the window is not opened a second time with a launch page over its page.
TEST(ShellWindowHost, ACommandRefusedAfterTheNavigationOpensNoSecondWindow) {
  for (const char* refused : {"Target.attachToTarget", "Target.setAutoAttach"}) {
    SCOPED_TRACE(refused);
    FakeChromium chromium;
    const fs::path data = chromium.dir / "data";
    const std::string url = "http://127.0.0.1:9/index.html?label=main#token=ab";
    ::setenv("FAKE_CHROMIUM_REFUSES", refused, 1);
    {
      auto host = make_browser_host({.chromium = chromium.program.string(), .data_dir = data, .exit_grace = kGrace});
      hear_close_requests(*host, [](const std::string&) { return true; });
      WindowSettings settings;
      settings.label = "main";
      ASSERT_TRUE(host->open(settings, url));
      ASSERT_FALSE(chromium.files("refused-", 1).empty());
      EXPECT_EQ(chromium.files("navigated-", 1), std::vector<std::string>{url + "\n"});
      hear_close_requests(*host, {});
      host->close("main");
    }
    ::unsetenv("FAKE_CHROMIUM_REFUSES");
    EXPECT_EQ(chromium.args(1).size(), 1u);
    EXPECT_FALSE(fs::exists(data / window_class_suffix("main")));
  }
}

TEST(ShellWindowHost, TemporaryBrowserFolderIsGoneAfterTheBrowserEnded) {
  FakeChromium chromium;
  fs::path folder;
  {
    // Ending without closing the window first, as an interrupted program does.
    auto host = make_browser_host({.chromium = chromium.program.string(), .data_dir = {}, .exit_grace = kGrace});
    ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=ab"));
    auto starts = chromium.args(1);
    ASSERT_EQ(starts.size(), 1u);
    folder = fs::path(argument(starts[0], "--user-data-dir")).parent_path();
    ASSERT_TRUE(folder.filename().string().starts_with("tovix-browser-")) << folder;
  }
  EXPECT_FALSE(fs::exists(folder)) << "left behind: " << folder;
}

TEST(ShellWindowHost, BrowserOutputGoesToTheDebugLog) {
  FakeChromium chromium;
  const fs::path logs = chromium.dir / "logs";
  ::setenv("SPDLOG_LEVEL", "info,tovix_shell::browser=debug", 1);
  {
    auto guard = tovix::log::install({.log_dir = logs});
    ::testing::internal::CaptureStderr();
    {
      auto host = make_browser_host(
          {.chromium = chromium.program.string(), .data_dir = chromium.dir / "data", .exit_grace = kGrace});
      ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=ab"));
      ASSERT_EQ(chromium.args(1).size(), 1u);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("noise from the browser"), std::string::npos);
  }
  ::unsetenv("SPDLOG_LEVEL");
  std::string logged;
  for (const auto& entry : fs::directory_iterator(logs)) logged += read_text(entry.path());
  auto line = logged.find("noise from the browser");
  ASSERT_NE(line, std::string::npos) << logged;
  auto begin = logged.rfind('\n', line) + 1;
  std::string text = logged.substr(begin, logged.find('\n', line) - begin);
  EXPECT_NE(text.find("DEBUG"), std::string::npos) << text;
  EXPECT_NE(text.find("tovix_shell::browser"), std::string::npos) << text;
}

// Whether this process may lower a thread's nice value to `nice`, found on a thread of its own.
bool may_set_nice(int nice) {
  bool allowed = false;
  std::thread([&] {
    allowed = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice) == 0;
  }).join();
  return allowed;
}

// The browser carries every key to the program, so it starts ahead of ordinary programs where the system allows
// it; started from a real-time thread (the page socket's) it still runs under ordinary scheduling, and the
// starting thread keeps its own priority.
TEST(ShellWindowHost, BrowserStartsAtRaisedNiceAndNeverRealTime) {
  FakeChromium chromium;
  auto host = make_browser_host(
      {.chromium = chromium.program.string(), .data_dir = chromium.dir / "data", .exit_grace = kGrace});
  int opener_nice_before = 0, opener_nice_after = 0, opener_policy = SCHED_OTHER;
  std::thread([&] {
    const sched_param fifo{1};
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &fifo);  // where allowed
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    opener_nice_before = ::getpriority(PRIO_PROCESS, tid);
    EXPECT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=ab"));
    opener_nice_after = ::getpriority(PRIO_PROCESS, tid);
    sched_param param{};
    ::pthread_getschedparam(::pthread_self(), &opener_policy, &param);
  }).join();
  const auto scheds = chromium.files("sched-", 1);
  ASSERT_EQ(scheds.size(), 1u);
  int nice = 0, policy = -1;
  std::istringstream(scheds[0]) >> nice >> policy;
  EXPECT_EQ(policy, SCHED_OTHER);
  if (may_set_nice(-10)) {
    EXPECT_EQ(nice, -10);
  } else {
    EXPECT_EQ(nice, opener_nice_before);
  }
  EXPECT_EQ(opener_nice_after, opener_nice_before);
  host->close("main");
}

// The nice value of a process (of its first thread), as the kernel holds it: field 19 of its stat line, counted
// after the name in parentheses (which may hold spaces).
int nice_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 19 && fields >> field; ++i) {
  }
  return std::stoi(field);
}

// Chromium sets its threads' nice values itself as it starts them; the host raises them again, and the browser's
// own processes too, while leaving what the browser put below ordinary work where it is.
TEST(ShellWindowHost, TheBrowsersOwnLoweringIsRaisedAgainButNotItsBackgroundWork) {
  if (!may_set_nice(-10)) GTEST_SKIP() << "this process may not raise a nice value";
  char pattern[] = "/tmp/tovix-host-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path program = dir / "lowering-chromium";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
              "renice -n 0 -p $$ >/dev/null\n"
              // Set, not added to the shell's own, which the host may be raising again at this moment.
              "sleep 30 & background=$!\n"
              "renice -n 5 -p $background >/dev/null\n"
              "sleep 30 & page=$!\n"
              "trap 'kill $background $page; exit 0' TERM\n"
              "echo $$ $page $background > "
           << (dir / "tmp") << " && mv " << (dir / "tmp") << " " << (dir / "pids")
           << "\n"
              "while :; do sleep 0.05; done\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  {
    auto host = make_browser_host({.chromium = program.string(), .data_dir = dir / "data", .exit_grace = kGrace});
    ASSERT_TRUE(host->open(labelled("main"), "http://127.0.0.1:9/index.html?label=main#token=ab"));
    ASSERT_TRUE(tovix::eventually([&] { return fs::exists(dir / "pids"); }));
    pid_t browser = 0, page = 0, background = 0;
    std::istringstream(read_text(dir / "pids")) >> browser >> page >> background;
    EXPECT_TRUE(
        tovix::eventually([&] { return nice_of(browser) == -10 && nice_of(page) == -10; }, std::chrono::seconds(5)))
        << "browser " << nice_of(browser) << ", its page process " << nice_of(page);
    EXPECT_EQ(nice_of(background), 5);
    host->close("main");
  }
  fs::remove_all(dir);
}

TEST(ShellWindowHost, ChosenByEnvironment) {
  ::setenv("TOVIX_WINDOW_HOST", "none", 1);
  EXPECT_TRUE(host_from_environment());
  ::setenv("TOVIX_WINDOW_HOST", "webview2", 1);
  auto unknown = host_from_environment();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "window_host_unknown");
  ::unsetenv("TOVIX_WINDOW_HOST");
}

}  // namespace
}  // namespace tovix::shell
