/*
 * Checks that program_dir() names the folder of the running test program, which must be called
 * tovix-base-tests.exe.
 */
#include <gtest/gtest.h>

#include "tovix/base/program_dir.hpp"

namespace tovix {
namespace {

TEST(ProgramDir, OfThisProcessHoldsItsExecutable) {
  const auto folder = program_dir();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(std::filesystem::is_regular_file(*folder / "tovix-base-tests.exe")) << folder->string();
}

}  // namespace
}  // namespace tovix
