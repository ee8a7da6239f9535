/*
 * Checks how long thread names are shortened to 15 bytes, first on the function alone, then on a
 * running thread.
 */
#include "tovix/base/named_thread.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovix {
namespace {

TEST(ThreadName, ALongNameKeepsItsGenerationNumber) {
  // "-123456" leaves 8 bytes, "mapping-", whose dash is dropped before joining, giving 14 bytes.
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
  // join makes it valid to read seen afterwards.
  spawn_named("mapping-native-rawinput-42", [&] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "mapping-nati-42");
}

}  // namespace
}  // namespace tovix
