// The runtime performance and aiming logs in a temporary application folder.
#include "device/runtime_perf.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "command/command_error.hpp"
#include "temp_dir.hpp"
#include "tovix/base/fake_clock.hpp"

namespace tovix_lib::runtime_perf {
namespace {

// Splits at line feeds and drops the feeds. Text after the last feed would be left out of the
// result, so the check at the end fails the test if there is any.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  for (std::size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    out.push_back(all.substr(at, end - at));
  }
  EXPECT_TRUE(all.empty() || all.back() == '\n');
  return out;
}

class PerfLog : public ::testing::Test {
 protected:
  tovix::testing::TempDir dir;
  // Each look at the time is a millisecond later than the one before, from 1700000000000 on.
  static std::shared_ptr<tovix::FakeClock> ticking() {
    auto clock = std::make_shared<tovix::FakeClock>();
    // One millisecond short of the first expected time, because the clock steps before it answers:
    // the first read gives 1700000000000.
    clock->set_wall(tovix::Clock::wall_time(std::chrono::milliseconds(1'699'999'999'999)));
    clock->step_each_read(std::chrono::milliseconds(1));
    return clock;
  }
  LogFiles files{[this]() -> tovix::Result<std::filesystem::path> { return dir.path() / "app"; }, ticking()};
  RuntimePerfLog perf;
  AimingDebugLog aiming;

  tovix::Result<std::string> perf_line(std::string_view line) {
    return append_line(perf.path_lock, perf.path, files, kRuntimePerfKind, kRuntimePerfNote, line);
  }
};

TEST_F(PerfLog, FirstCallStartsTheFileWithItsHeader) {
  auto path = perf_line(R"({"kind":"runtime-perf","ts":"x","metrics":{}})");
  ASSERT_TRUE(path) << path.error();
  // The first read of the clock names the file and the second stamps the header, hence ...000 here
  // and ...001 in the header below.
  EXPECT_EQ(*path, (dir.path() / "app" / "runtime-perf" / "runtime-perf-1700000000000.jsonl").string());
  EXPECT_EQ(lines_of(*path), (std::vector<std::string>{
                                 R"({"kind":"header","tsMs":1700000000001,"note":"Tovix runtime perf diagnostics"})",
                                 R"({"kind":"runtime-perf","ts":"x","metrics":{}})"}));
  // Later calls append only their line to the same file, whatever it holds.
  EXPECT_EQ(perf_line("not json\nat all"), path);
  // An empty line is still written, as a bare line feed.
  EXPECT_EQ(perf_line(""), path);
  const auto lines = lines_of(*path);
  // The header, the first line, two from the text with a line feed inside it, and the empty one.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "not json");
  EXPECT_EQ(lines[3], "at all");
  EXPECT_EQ(lines[4], "");
}

TEST_F(PerfLog, TheTwoLogsKeepApart) {
  ASSERT_TRUE(perf_line("a"));
  // Folders are made by a log's own first call, not for both logs at once.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app" / "aiming-debug"));
  auto aim = append_line(aiming.path_lock, aiming.path, files, kAimingDebugKind, kAimingDebugNote, "b");
  ASSERT_TRUE(aim);
  EXPECT_NE(*aim, *perf.path);
  // Starting the first log used up ticks 000 and 001, and appending reads no clock. This log is
  // therefore named with 002 and its header stamped 003.
  EXPECT_EQ(lines_of(*aim)[0],
            R"({"kind":"header","tsMs":1700000000003,"note":"Tovix aiming sensitivity diagnostics"})");
}

TEST_F(PerfLog, FailuresNameTheStepAndTheNextCallTriesAgain) {
  // A plain file in the folder's place makes create_directories fail.
  std::ofstream(dir.path() / "app") << "a file where the folder should be";
  auto failed = perf_line("a");
  ASSERT_FALSE(failed);
  // The page sees the step's sentence alone.
  EXPECT_EQ(failed.error().code, kPerfLogFailed);
  EXPECT_TRUE(rejection_text(failed.error()).starts_with("create runtime-perf dir: ")) << failed.error();
  // No path is kept from the failed start, so once the obstacle is removed the next call starts
  // from the beginning.
  EXPECT_FALSE(perf.path);
  std::filesystem::remove(dir.path() / "app");
  EXPECT_TRUE(perf_line("a"));

  LogFiles nowhere{[]() -> tovix::Result<std::filesystem::path> { return tovix::fail("no_app_data_dir", "no home"); },
                   std::make_shared<tovix::FakeClock>()};
  AimingDebugLog other;
  auto homeless = append_line(other.path_lock, other.path, nowhere, kAimingDebugKind, kAimingDebugNote, "x");
  // The resolver's "no_app_data_dir" does not come through; only its message does.
  EXPECT_EQ(homeless.error(), (tovix::Error{"app_data_dir", "no home"}));
  // Unlike a kPerfLogFailed error, this one is shown with its code in front.
  EXPECT_EQ(rejection_text(homeless.error()), "app_data_dir: no home");

  // The file goes first, since remove deletes a directory only when it is empty. With a path
  // already chosen the folder is not created again, so opening fails.
  std::filesystem::remove(*perf.path);
  std::filesystem::remove(perf.path->parent_path());
  auto gone = perf_line("b");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(rejection_text(gone.error()).starts_with("open runtime-perf log: ")) << gone.error();
  EXPECT_TRUE(perf.path);  // the chosen file stays chosen
}

}  // namespace
}  // namespace tovix_lib::runtime_perf
