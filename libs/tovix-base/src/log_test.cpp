/*
 * Pins down how directive text decides which lines pass, how a day's log is named, continued and
 * split into parts, and what the queue in front of the writer does when it is full. The filter
 * tests run tables of inputs through parsing and then ask for a level. The file tests hand
 * DailyFile lines with made-up times and read the folder back from disk, so none has to wait for
 * midnight. The queue test holds the writer inside its callback, so which lines are dropped
 * doesn't depend on thread timing.
 */
#include "tovix/base/log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_dir.hpp"
#include "tovix/base/testing/log_files.hpp"

namespace tovix::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

using ::tovix::testing::TempDir;

// A directive covers its own target and those below it after "::", and the longest match wins
// wherever it stands in the list. With "info,tovix_lib=warn,tovix_lib::hid_session=trace",
// hid_session gets trace from its own entry, while lan_upload matches tovix_lib at warn and loses
// its info line, although the default is info.
TEST(LogFilter, DirectivesDecideEachTargetsLevel) {
  struct Case {
    const char* directives;
    const char* target;
    Level level;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"info", "tovix_lib", Level::info, true},
      {"info", "tovix_lib", Level::debug, false},
      {"info", "anything::else", Level::warn, true},
      {"", "tovix_lib", Level::err, false},
      {"tovix_lib=debug", "tovix_lib", Level::debug, true},
      {"tovix_lib=debug", "tovix_lib::x", Level::debug, true},
      {"tovix_lib=debug", "tovix_lib::x::y", Level::debug, true},
      {"tovix_lib=debug", "tovix_libx", Level::err, false},  // not a child, and no default
      {"tovix_lib=debug", "tovix_pal", Level::err, false},
      {"info,tovix_pal=debug", "tovix_pal", Level::debug, true},
      {"info,tovix_pal=debug", "tovix_lib", Level::debug, false},
      {"info,tovix_driver_helper=debug", "tovix_driver_helper::bind", Level::debug, true},
      {"info,tovix_lib=warn,tovix_lib::hid_session=trace", "tovix_lib::hid_session", Level::trace, true},
      {"info,tovix_lib=warn,tovix_lib::hid_session=trace", "tovix_lib::lan_upload", Level::info, false},
      {"tovix_lib::hid_session=trace,tovix_lib=warn", "tovix_lib::hid_session", Level::trace,
       true},                                             // longest, not last
      {"info,debug", "x", Level::debug, true},            // later of equals
      {"tovix_lib", "tovix_lib::x", Level::trace, true},  // bare target
      {"tovix-pal=debug", "tovix-pal", Level::debug, true},
      {"INFO,tovix_lib=Debug", "tovix_lib", Level::debug, true},
      {"info,tovix_lib=off", "tovix_lib::x", Level::err, false},
      {" info , tovix_lib = debug ,", "tovix_lib", Level::debug, true},
      {"warn", "tovix_lib", Level::info, false},
      {"warn", "tovix_lib", Level::critical, true},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.directives);
    // Stops the test here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.target, c.level), c.passes) << '"' << c.directives << "\" " << c.target;
  }
}

// One bad piece rejects the whole value: "info,\xff\xfe" yields the fallback's debug for
// tovix_pal, not the info its readable half would give. A blank value does parse, as a list
// without directives, and so turns everything off instead of falling back.
TEST(LogFilter, VariableFallsBackOnlyWhenUnsetOrUnparsable) {
  struct Case {
    const char* value;  // nullptr: unset
    Level expected_for_tovix_pal;
  };
  const std::vector<Case> cases = {
      {nullptr, Level::debug},                  // the program's default
      {"tovix_lib=loud", Level::debug},         // unknown level
      {"tovix_lib=", Level::debug},             // no level
      {"=debug", Level::debug},                 // no target
      {"tovix lib=debug", Level::debug},        // space inside a target
      {"tovix_lib[span]=debug", Level::debug},  // span filters are not understood
      {"info,\xff\xfe", Level::debug},          // not UTF-8
      {"", Level::off},                         // present but empty: silence
      {" ", Level::off},
      {"warn", Level::warn},
  };
  for (const auto& c : cases) {
    const Filter filter = Filter::from_variable(c.value, "info,tovix_pal=debug");
    EXPECT_EQ(filter.level_for("tovix_pal"), c.expected_for_tovix_pal) << (c.value ? c.value : "(unset)");
  }
  // parse itself reports the failure; choosing the fallback is left to from_variable.
  EXPECT_FALSE(Filter::parse("tovix_lib=loud"));
}

// sys_days is midnight UTC of the day, so the result doesn't depend on the machine's time zone.
system_clock::time_point utc(year_month_day day, seconds since_midnight) {
  return time_point_cast<system_clock::duration>(sys_days{day} + since_midnight);
}

TEST(LogFile, NameCarriesTheUtcDate) {
  // The last second of January and the first of February: one second apart, yet two names.
  EXPECT_EQ(daily_file_name(utc(2025y / 1 / 31, 23h + 59min + 59s)), "tovix.2025-01-31.log");
  EXPECT_EQ(daily_file_name(utc(2025y / 2 / 1, 0s)), "tovix.2025-02-01.log");
}

TEST(LogFile, AppendsAndMovesOnWhenTheUtcDayChanges) {
  TempDir dir;
  const auto day1 = utc(2025y / 1 / 31, 23h + 59min + 59s);
  const auto day2 = utc(2025y / 2 / 1, 0s);
  // Text already in the file shows that opening appends rather than truncates. The temporary
  // stream closes at the end of this statement, before DailyFile opens the same file.
  std::ofstream(dir.path() / "tovix.2025-01-31.log", std::ios::binary) << "earlier run\n";
  {
    // The block ends this object before the files are read back, as nothing here calls flush.
    DailyFile file(dir.path());
    ASSERT_TRUE(file.open_for(day1));
    file.write({day1, "a\n"});
    file.write({day2, "b\n"});
    file.write({day1, "late c\n"});  // out of order around midnight: stays in the day's current file
  }
  EXPECT_EQ(read_file(dir.path() / "tovix.2025-01-31.log"), "earlier run\na\n");
  EXPECT_EQ(read_file(dir.path() / "tovix.2025-02-01.log"), "b\nlate c\n");
}

// Whatever is written, the folder's log files hold at most their total: a day's file that reaches a quarter of it
// goes on in the next part, and the oldest files (an earlier day's first) are removed to make room. Other files of
// the folder are left alone.
TEST(LogFile, TheFilesTogetherStayWithinTheirTotalTheOldestRemoved) {
  TempDir dir;
  const auto day1 = utc(2025y / 1 / 30, 12h);
  const auto day2 = utc(2025y / 1 / 31, 12h);
  // 1001 bytes of an earlier day, the first to go when room is needed.
  std::ofstream(dir.path() / "tovix.2025-01-29.log") << std::string(1000, 'o') << "\n";
  std::ofstream(dir.path() / "notes.txt") << "not a log\n";
  // Exactly 100 bytes with the newline, so sizes below can be counted in lines.
  const std::string line = std::string(99, 'x') + "\n";
  {
    // A quarter of 4000 is 1000 bytes, so a part takes ten lines.
    DailyFile file(dir.path(), 4000);
    for (int i = 0; i < 40; ++i) file.write({day1, line});
    // The leading digit replaces one 'x', which keeps the length at 100 and makes the last line
    // recognisable: i = 94 starts with "4".
    for (int i = 0; i < 95; ++i) file.write({day2, std::to_string(i % 10) + line.substr(1)});
  }
  std::uintmax_t total = 0;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
    if (entry.path().filename() != "notes.txt") total += entry.file_size();
  }
  std::sort(names.begin(), names.end());
  EXPECT_LE(total, 4000u);
  // The 95 lines of day2 fill parts 0 to 8 with ten each and leave five in part 9. Parts 6 to 8
  // hold 3000 bytes and part 9 holds 500, which is 3500 in all; a full part 9 would bring it to
  // exactly 4000.
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "tovix.2025-01-31.6.log", "tovix.2025-01-31.7.log",
                                             "tovix.2025-01-31.8.log", "tovix.2025-01-31.9.log"}));
  EXPECT_EQ(lines_of(read_file(dir.path() / "tovix.2025-01-31.9.log")).back(), "4" + line.substr(1, 98))
      << "the newest line is kept";
  // A later run of the day appends to its last part.
  DailyFile again(dir.path(), 4000);
  // Part 9 stands at 500 bytes, so the short line fits without starting part 10.
  ASSERT_TRUE(again.open_for(day2));
  again.write({day2, "again\n"});
  // Needed because the object is still alive when the file is read.
  again.flush();
  EXPECT_EQ(lines_of(read_file(dir.path() / "tovix.2025-01-31.9.log")).back(), "again");
}

TEST(LogQueue, DropsNewLinesWhileFullAndDrainsOnClose) {
  // These locals are declared before the queue because its callback refers to them: being
  // destroyed in reverse order, they outlive it.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool writer_inside = false;
  bool released = false;
  std::vector<std::string> written;

  LineQueue queue(3, [&](std::vector<Line>& batch) {
    std::unique_lock lock(gate_mutex);
    writer_inside = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return released; });
    for (const auto& line : batch) written.push_back(line.text);
  });

  ASSERT_TRUE(queue.offer({{}, "first"}));
  {
    // Waits until "first" has left the queue and is in the writer's hands; otherwise it could
    // still take one of the three places and "c" would be refused.
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, 5s, [&] { return writer_inside; }));
  }
  // The writer is busy with "first"; three lines fill the queue, the next two are dropped.
  EXPECT_TRUE(queue.offer({{}, "a"}));
  EXPECT_TRUE(queue.offer({{}, "b"}));
  EXPECT_TRUE(queue.offer({{}, "c"}));
  EXPECT_FALSE(queue.offer({{}, "d"}));
  EXPECT_FALSE(queue.offer({{}, "e"}));
  {
    // Set under the mutex so that the writer can't miss the change between testing the flag and
    // going to sleep. It stays true, so the later batch with "f" passes straight through.
    std::lock_guard lock(gate_mutex);
    released = true;
  }
  gate_changed.notify_all();
  // Must come before reading written, which the writer's callback fills without any lock taken on
  // this side.
  EXPECT_TRUE(queue.flush(5s));
  EXPECT_EQ(written, (std::vector<std::string>{"first", "a", "b", "c"}));
  EXPECT_TRUE(queue.offer({{}, "f"}));
  // No flush precedes this, so finding "f" afterwards shows that closing writes out what is still
  // queued.
  queue.close();
  EXPECT_EQ(written.back(), "f");
  // Counts "d" and "e"; it is read before the offer after close, so that refusal plays no part
  // here.
  EXPECT_EQ(queue.dropped(), 2u);
  EXPECT_FALSE(queue.offer({{}, "after close"}));
}

}  // namespace
}  // namespace tovix::log
