// The cursor link's receiving thread on Linux, seen among the process's threads in /proc by its name.

// Thread suites (the tsan preset runs them): SocketLoop

#include <algorithm>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "companion/socket_loop.hpp"
#include "companion/testing/link.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TestLink;

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST(SocketLoop, TheNamedThreadRunsUntilStopEndsItPromptly) {
  TestLink link;
  // The thread names itself as it starts.
  EXPECT_TRUE(tovix::eventually([] { return std::ranges::count(thread_names(), "tovix-cursor-li") == 1; }));
  // From here on each receive would wait an hour, so only the stop's wake can end the one under way at the stop in
  // time; the PING answered after the change shows that the loop has come round to such a receive.
  link.inner([](auto& inner) { ASSERT_TRUE(inner.socket->set_receive_timeout(std::chrono::hours(1))); });
  auto phone = link.paired_phone();
  ASSERT_EQ(phone->ask("PING"), "OK");
  auto stopping = std::async(std::launch::async, [&] { stop_link(link.state()); });
  const bool stopped = stopping.wait_for(10s) == std::future_status::ready;
  if (!stopped) link.inner([](auto& inner) { inner.socket->wake(); });  // lets the test end all the same
  stopping.wait();
  EXPECT_TRUE(stopped) << "woken, not left to its time-out";
  EXPECT_EQ(std::ranges::count(thread_names(), "tovix-cursor-li"), 0);
  stop_link(link.state());
}

}  // namespace
}  // namespace tovix_lib::cursor_link
