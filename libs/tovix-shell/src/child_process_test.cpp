// Helper programs started from an argument vector.

#include "child_process.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;

// A child that outlives us (the browser, what the opener starts) would keep our ports taken: it gets none of our
// descriptors, not even those opened without close-on-exec as Asio opens its sockets.
TEST(ChildProcess, AChildInheritsNoDescriptorOfOursButItsOutput) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  char pattern[] = "/tmp/tovix-child-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path listing = fs::path(pattern) / "fds";

  auto spawned = spawn_process({"/bin/sh", "-c", "ls /proc/$$/fd > '" + listing.string() + "'; echo said"},
                               {.output_fd = output[1]});
  ASSERT_TRUE(spawned) << spawned.error().message;
  EXPECT_TRUE(reap(spawned->pid));
  ::close(output[1]);
  char said[16] = {};
  EXPECT_EQ(::read(output[0], said, sizeof said - 1), 5);
  EXPECT_STREQ(said, "said\n");

  // The shell's own descriptors aside (it may keep one of its own), ours are not there.
  std::ifstream in(listing);
  std::set<int> fds;
  for (int fd; in >> fd;) fds.insert(fd);
  EXPECT_TRUE(fds.contains(0) && fds.contains(1) && fds.contains(2)) << ::testing::PrintToString(fds);
  for (int ours : {socket, output[0], output[1]}) EXPECT_FALSE(fds.contains(ours)) << ours;
  ::close(socket);
  ::close(output[0]);
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace tovix::shell
