// The calibration session log: its line format, the standard-error copy, closing, and whole lines from two threads.

#include "companion/session_log.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "companion/testing/link.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

// 2026-12-14T13:40:05.5Z
const tovix::Clock::wall_time kAt = std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + 13h + 40min + 5500ms;

TEST(SessionLog, LinesCarryTheTimeAndTheTagRightAlignedInThreeColumns) {
  EXPECT_EQ(session_log_file_line("APP", "hello", kAt), "13:40:05.500 [APP] hello\n");
  // Digits below a millisecond are cut, not rounded: 5.500999999 seconds still prints as 05.500,
  // where rounding would give 05.501.
  EXPECT_EQ(session_log_file_line("PC", "x", kAt + 999999ns), "13:40:05.500 [ PC] x\n");
  EXPECT_EQ(session_log_file_line("FE", "", kAt + 1ms), "13:40:05.501 [ FE] \n");
  // Three columns is a least width, so a longer tag is kept whole and pushes the text to the
  // right.
  EXPECT_EQ(session_log_file_line("LONG", "y", kAt), "13:40:05.500 [LONG] y\n");
}

TEST(SessionLog, ControlCharactersAreEscapedAndTheRestKept) {
  EXPECT_EQ(escape_controls("a\tb\nc\x1b[0m\x7f\xc2\x9b\xc3\xa9\xe2\x80\x94"),
            "a\\x09b\\x0ac\\x1b[0m\\x7f\\u009b\xc3\xa9\xe2\x80\x94");
}

// What the phone says is escaped wherever it stands; the page's own lines are written as the page sent them.
TEST(SessionLog, ThePhonesWordsAreEscapedAndThePagesLinesKept) {
  testing::TestLink link;
  ::testing::internal::CaptureStderr();
  // No log is open here, yet each line reaches standard error, where the tag is not padded: [PC],
  // against [ PC] in the file.
  session_log(link.state(), "APP", "a\tb\x1b[0m");
  session_log(link.state(), "PC", "rx CAL DONE args='\x1b[2J'");
  session_log(link.state(), "FE", "step\t2 of 5");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[TovixCal] [APP] a\\x09b\\x1b[0m\n[TovixCal] [PC] rx CAL DONE args='\\x1b[2J'\n"
            "[TovixCal] [FE] step\t2 of 5\n");
}

TEST(SessionLog, TheStateClockStampsLinesAndClosingWritesTheEndOnce) {
  auto clock = std::make_shared<tovix::FakeClock>();
  clock->set_wall(kAt);
  testing::TestLink link(clock);
  EXPECT_EQ(utc_now_rfc3339(*clock), "2026-12-14T13:40:05.500000000Z");
  ::testing::internal::CaptureStderr();
  session_log(link.state(), "PC", "before any log");
  close_session_log(link.state());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[TovixCal] [PC] before any log\n");

  const auto path = link.dir() / "calibration.log";
  {
    std::lock_guard lock(link.state().session_log_lock);
    link.state().session_log = SessionLog::open(path);
  }
  session_log(link.state(), "APP", "from the phone");
  close_session_log(link.state());
  // The first call writes the end line; this repeat must add no second one, and the line logged
  // after it must not reach the file.
  close_session_log(link.state());
  session_log(link.state(), "PC", "after closing");
  EXPECT_EQ(read_file(path), "13:40:05.500 [APP] from the phone\n13:40:05.500 [ PC] === session end ===\n");
}

TEST(SessionLog, LinesFromTwoThreadsStayWhole) {
  testing::TestLink link;
  const auto path = link.dir() / "calibration.log";
  {
    std::lock_guard lock(link.state().session_log_lock);
    link.state().session_log = SessionLog::open(path);
  }
  // Each message repeats one letter, so a line mixed from both threads equals neither string.
  const std::string a(200, 'a'), b(200, 'b');
  auto write = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) session_log(link.state(), "PC", text);
  };
  ::testing::internal::CaptureStderr();
  std::thread first(write, a), second(write, b);
  first.join();
  second.join();
  (void)::testing::internal::GetCapturedStderr();
  std::istringstream lines(read_file(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::string text = line.substr(line.find("] ") + 2);
    EXPECT_TRUE(text == a || text == b) << line;
  }
  // Two threads wrote 200 lines each. The log is not closed before it is read, so no end line adds
  // to the count.
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace tovix_lib::cursor_link
