// Work on a stack of its own: it runs on another thread, with room for more than a small default stack holds, and
// the call returns once it has ended.

// Thread suites (the tsan preset runs them): StackThread

#include "tovix/base/stack_thread.hpp"

#include <array>
#include <thread>

#include <gtest/gtest.h>

namespace tovix {
namespace {

TEST(StackThread, RunsTheWorkOnAThreadOfItsOwnWithTheStackAskedFor) {
  std::thread::id ran_on;
  std::size_t sum = 0;
  ASSERT_TRUE(run_with_stack(8 * 1024 * 1024, [&] {
    ran_on = std::this_thread::get_id();
    // 4 MiB on the stack: more than Windows gives a thread by default (1 MiB).
    std::array<unsigned char, 4 * 1024 * 1024> table;
    volatile unsigned char* bytes = table.data();  // written and read for real, never folded away
    for (std::size_t i = 0; i < table.size(); ++i) bytes[i] = 1;
    for (std::size_t i = 0; i < table.size(); ++i) sum += bytes[i];
  }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_EQ(sum, 4u * 1024 * 1024);
}

}  // namespace
}  // namespace tovix
