// The Windows browser host against a stand-in Edge of the test's own (testing/fake_edge), which speaks the DevTools
// pipe on its C runtime's descriptors 3 and 4 as Chromium on Windows does, and notes what it was given.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/windows/edge_location.hpp"
#include "temp_dir.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/this_process.hpp"
#include "tovix/shell/testing/window_settings.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wine takes a second or more to start a program on a busy machine.
constexpr auto kStartLimit = 30s;
const std::string kToken(64, 'c');

std::string read_note(const fs::path& path) {
  // Binary, so that Windows does not translate line ends; a file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stand-in, copied into a folder of the test's own, where it leaves its notes.
class FakeEdge {
 public:
  // `program` is relative and may bring folders of its own, as "edge/msedge.exe" does, so these
  // are made before the copy.
  explicit FakeEdge(const fs::path& program) : program_(dir_.path() / program) {
    fs::create_directories(program_.parent_path());
    fs::copy_file(fs::absolute(TOVIX_FAKE_EDGE), program_);
  }

  const fs::path& program() const { return program_; }
  const fs::path& folder() const { return dir_.path(); }

  // The notes called `name` of every start, by when the first `count` are there.
  std::vector<std::string> notes(const std::string& name, std::size_t count = 1) {
    std::vector<std::string> found;
    tovix::eventually(
        [&] {
          // Each round counts afresh, or a note seen in two rounds would be counted twice. The
          // dash after the name keeps a longer name with the same beginning from matching.
          found.clear();
          std::error_code ec;
          for (const auto& entry : fs::recursive_directory_iterator(dir_.path(), ec))
            if (entry.path().filename().string().rfind(name + "-", 0) == 0) found.push_back(read_note(entry.path()));
          return found.size() >= count;
        },
        kStartLimit);
    // When the time runs out this holds whatever was found, perhaps fewer than `count`. The order
    // is the directory's, not that of the starts.
    return found;
  }

 private:
  // Must stay before program_, whose initialiser uses its path: members are initialised in the
  // order they are declared.
  tovix::testing::TempDir dir_;
  fs::path program_;
};

std::vector<std::string> lines_in(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives 0 for a process that cannot be opened; no priority class has that value, so a comparison
// with one fails.
DWORD priority_class_of(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  const DWORD priority = ::GetPriorityClass(process);
  ::CloseHandle(process);
  return priority;
}

bool running(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  // A wait of zero milliseconds only asks: a process handle is signalled once the process has
  // ended, so a timeout means it still runs.
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

// The token stands in the fragment, after the '#', where the tests can look for it both in the
// navigated address and in the arguments.
std::string page_of(const std::string& label) {
  return "http://127.0.0.1:41234/index.html?label=" + label + "#token=" + kToken;
}

TEST(EdgeHost, TheWindowGetsItsPageOverThePipeAndTheTokenNeverOnTheCommandLine) {
  FakeEdge edge("edge/msedge.exe");
  tovix::testing::TempDir data;
  auto host = make_browser_host({.chromium = edge.program().string(), .data_dir = data.path(), .exit_grace = 2s});
  ASSERT_TRUE(host->open(testing::labelled("main"), page_of("main")));

  // Waits for the note, as the host navigates on a thread of its own and open() returns before
  // that is done.
  const auto navigated = edge.notes("navigated");
  ASSERT_EQ(navigated.size(), 1u);
  EXPECT_EQ(navigated[0], page_of("main"));
  const auto args = lines_in(edge.notes("args")[0]);
  EXPECT_NE(std::find(args.begin(), args.end(), "--app=http://127.0.0.1:41234/blank"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--remote-debugging-pipe"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "--user-data-dir=" + (data.path() / "profile").string()), args.end());
  for (const auto& arg : args) EXPECT_EQ(arg.find(kToken), std::string::npos) << arg;

  // A browser whose windows stay open past the host's grace is ended the orderly way: its pipe closes, and it ends
  // with it, before it is made to; and nothing it started outlives it.
  const auto children = lines_in(edge.notes("children")[0]);
  host.reset();
  EXPECT_EQ(edge.notes("ended").size(), 1u);
  // Polled, because processes ended through their job may take a moment to disappear.
  for (const auto& child : children) EXPECT_TRUE(tovix::eventually([&] { return !running(std::stoul(child)); }));
}

TEST(EdgeHost, TheBrowsersTreeRunsAboveNormalButWhatItPutBelowStaysThere) {
  FakeEdge edge("edge/msedge.exe");
  tovix::testing::TempDir data;
  auto host = make_browser_host({.chromium = edge.program().string(), .data_dir = data.path(), .exit_grace = 2s});
  ASSERT_TRUE(host->open(testing::labelled("main"), page_of("main")));
  EXPECT_EQ(std::stoul(edge.notes("priority")[0]), DWORD(ABOVE_NORMAL_PRIORITY_CLASS));
  const auto children = lines_in(edge.notes("children")[0]);
  ASSERT_EQ(children.size(), 2u);
  const DWORD renderer = std::stoul(children[0]), hidden = std::stoul(children[1]);
  // The renderer starts at the normal class; the raiser lifts it within a round or two.
  EXPECT_TRUE(
      tovix::eventually([&] { return priority_class_of(renderer) == DWORD(ABOVE_NORMAL_PRIORITY_CLASS); }, 10s));
  // Checked only after the renderer was lifted, which shows the raiser at work; earlier, this
  // would hold even if the raiser had not begun.
  EXPECT_EQ(priority_class_of(hidden), DWORD(BELOW_NORMAL_PRIORITY_CLASS));
}

TEST(EdgeHost, ALaterWindowOpensOnALaunchPageThatForwardsToItsPageAndGoesWithIt) {
  FakeEdge edge("edge/msedge.exe");
  tovix::testing::TempDir data;
  auto host = make_browser_host({.chromium = edge.program().string(), .data_dir = data.path(), .exit_grace = 2s});
  ASSERT_TRUE(host->open(testing::labelled("main"), page_of("main")));
  // Lets the first window get its page before the second opens, so that the two starts counted
  // below are one for each window.
  ASSERT_EQ(edge.notes("navigated").size(), 1u);
  ASSERT_TRUE(host->open(testing::labelled("second"), page_of("second")));

  const auto args = edge.notes("args", 2);
  ASSERT_EQ(args.size(), 2u);
  // The test runs in the host's process, so the drawn tag in the name is the same one the host
  // used.
  const fs::path launch = data.path() / window_class_suffix("second");
  const std::string app = "--app=file:///" + launch.generic_string();
  const bool launched = lines_in(args[0])[0] == app || lines_in(args[1])[0] == app;
  EXPECT_TRUE(launched) << args[0] << "\n" << args[1];
  EXPECT_NE(read_note(launch).find("location.replace(\"" + page_of("second") + "\")"), std::string::npos);
  host->close("second");
  // No polling needed: close() removes the page before it returns.
  EXPECT_FALSE(fs::exists(launch));
}

TEST(EdgeHost, TheBrowsersOutputGoesToTheDebugLog) {
  FakeEdge edge("edge/msedge.exe");
  tovix::testing::TempDir data;
  const fs::path logs = data.path() / "logs";
  // Debug for the browser's target alone, info for the rest: the browser's output is logged at
  // debug.
  set_environment_variable("SPDLOG_LEVEL", "info,tovix_shell::browser=debug");
  {
    // Declared before the host, so it is destroyed after it: the host's end still sends what is
    // left in the output pipe to the log. The files are read once both are gone.
    auto guard = tovix::log::install({.log_dir = logs});
    auto host = make_browser_host({.chromium = edge.program().string(), .data_dir = data.path(), .exit_grace = 2s});
    ASSERT_TRUE(host->open(testing::labelled("main"), page_of("main")));
    ASSERT_EQ(edge.notes("navigated").size(), 1u);
  }
  unset_environment_variable("SPDLOG_LEVEL");
  std::string logged;
  for (const auto& entry : fs::directory_iterator(logs)) logged += read_note(entry.path());
  const auto line = logged.find("noise from the browser");
  ASSERT_NE(line, std::string::npos) << logged;
  // On the first line rfind finds nothing and gives npos; adding 1 wraps it to 0, the start of the
  // text. With a newline at index 40, the line begins at 41.
  const auto begin = logged.rfind('\n', line) + 1;
  const std::string text = logged.substr(begin, logged.find('\n', line) - begin);
  EXPECT_NE(text.find("DEBUG"), std::string::npos) << text;
  EXPECT_NE(text.find("tovix_shell::browser"), std::string::npos) << text;
}

TEST(EdgeLocation, EdgeIsFoundWhereWindowsInstallsItAndStartsByDefault) {
  FakeEdge edge("Microsoft/Edge/Application/msedge.exe");
  // Kept to be put back at the end, since the variable belongs to the whole test process.
  const auto kept = environment_variable("ProgramFiles(x86)");
  set_environment_variable("ProgramFiles(x86)", edge.folder().string());
  const auto found = installed_edge();
  ASSERT_TRUE(found);
  // Compares the files themselves, so a different spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(*found, edge.program()));

  tovix::testing::TempDir data;
  // No program is named here, so the host falls back on its default and looks Edge up through the
  // variable set above.
  auto host = make_browser_host({.data_dir = data.path(), .exit_grace = 2s});
  ASSERT_TRUE(host->open(testing::labelled("main"), page_of("main")));
  EXPECT_EQ(edge.notes("navigated").size(), 1u);
  host.reset();
  if (kept) set_environment_variable("ProgramFiles(x86)", *kept);
}

}  // namespace
}  // namespace tovix::shell
