/*
 * Calls start_thread with a starter that throws, which must come back as an error value, and with
 * an empty one, which makes it fall back to spawn_named.
 */
#include "tovix/base/thread_starter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace tovix {
namespace {

TEST(ThreadStart, ARefusedThreadIsAValueWithTheSystemsTextAndAGivenOneRunsUnderItsName) {
  const ThreadStarter refusing = [](const std::string&, const std::function<void()>&) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  bool ran = false;
  auto refused = start_thread(refusing, "tovix-refused", [&] { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "thread_spawn_failed");
  EXPECT_EQ(refused.error().message, "Resource temporarily unavailable");
  EXPECT_FALSE(ran);

  std::string seen;
  auto started = start_thread({}, "tovix-started", [&] { seen = current_thread_name(); });
  ASSERT_TRUE(started);
  // The body writes seen on the new thread, so it may be read only after the join.
  started->join();
  EXPECT_EQ(seen, "tovix-started");
}

}  // namespace
}  // namespace tovix
