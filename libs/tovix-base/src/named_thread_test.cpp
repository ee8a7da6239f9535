#include "tovix/base/named_thread.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovix {
namespace {

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

// Where the system allows it the calling thread runs ahead of ordinary ones; the rest of the process does not.
TEST(RaiseCurrentThreadPriority, ChangesOnlyTheCallingThreadAndNeverLowersIt) {
  const int main_before = own_nice();
  int before = 0, after = 0, again = 0;
  bool raised = false, raised_again = false;
  std::thread([&] {
    before = own_nice();
    raised = raise_current_thread_priority();
    after = own_nice();
    raised_again = raise_current_thread_priority();
    again = own_nice();
  }).join();
  if (raised) {
    EXPECT_LT(after, before);
    EXPECT_TRUE(raised_again);
    EXPECT_EQ(again, after);
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(own_nice(), main_before);
}

TEST(ThreadName, ALongNameKeepsItsGenerationNumber) {
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"hid-session", "hid-session"},
      {"mapping-native-flush", "mapping-native-"},
      {"mapping-native-rawinput-1", "mapping-nativ-1"},
      {"mapping-native-rawinput-12", "mapping-nati-12"},
      {"mapping-native-rawinput-123456", "mapping-123456"},
      {"abc-12345678901234567", "345678901234567"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_thread_name(c.given), c.kept) << c.given;
  std::string seen;
  spawn_named("mapping-native-rawinput-42", [&] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "mapping-nati-42");
}

}  // namespace
}  // namespace tovix
