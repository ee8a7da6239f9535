/*
 * Checks that the socket of a claimed instance grants nothing to group or others: it claims a
 * fresh directory, starts listening, then tests the mode of instance.sock against the bits 0077.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/platform/single_instance.hpp"

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;

TEST(SocketSingleInstance, OnlyTheUserMayReachTheRunningCopy) {
  tovix::testing::TempDir dir;
  auto claim = claim_instance(dir.path(), "show", 1s);
  ASSERT_TRUE(claim) << claim.error();
  ASSERT_TRUE(std::get<std::unique_ptr<InstancePlace>>(*claim)->listen([](std::string) {}));
  struct stat socket_stat {};
  ASSERT_EQ(::stat((dir.path() / "instance.sock").c_str(), &socket_stat), 0);
  EXPECT_EQ(socket_stat.st_mode & 0077, 0u);
}

}  // namespace
}  // namespace tovix::platform
