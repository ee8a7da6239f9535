// Programs started from an argument vector.

#include "tovix/platform/spawn.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;

// Moves a descriptor far above where a shell keeps its own (dash and bash park the descriptors they redirect from 10
// up), keeping whether it closes on exec, so that a number the child shows can only be ours.
int moved_high(int fd) {
  const int high = ::fcntl(fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 300);
  ::close(fd);
  return high;
}

// A child that outlives us (the browser, what the opener starts) would keep our ports taken: it gets none of our
// descriptors, not even those opened without close-on-exec as Asio opens its sockets, but its output and those
// handed to it as its 3 and 4 (the browser's DevTools pipe).
TEST(ChildProcess, AChildInheritsNoDescriptorOfOursButItsOutputAndThoseHandedToIt) {
  const int socket = moved_high(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(socket, 0);
  int output[2], to_child[2], from_child[2];
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  for (int* fd : {&output[0], &output[1], &to_child[0], &to_child[1], &from_child[0], &from_child[1]})
    *fd = moved_high(*fd);
  // Above the numbers they take in the child, as the spawn asks.
  const int child_in = ::fcntl(to_child[0], F_DUPFD_CLOEXEC, 300);
  const int child_out = ::fcntl(from_child[1], F_DUPFD_CLOEXEC, 300);
  ASSERT_EQ(::write(to_child[1], "ping\n", 5), 5);
  char pattern[] = "/tmp/tovix-child-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path listing = fs::path(pattern) / "fds";

  auto spawned = spawn(
      {.argv = {"/bin/sh", "-c",
                "ls /proc/$$/fd > '" + listing.string() + "'; echo said; read line <&3; echo \"$line-pong\" >&4"},
       .stdout_fd = output[1],
       .stderr_fd = output[1],
       .inherited_fds = {child_in, child_out}});
  ASSERT_TRUE(spawned) << spawned.error().message;
  EXPECT_TRUE(wait_for_exit(spawned->pid));
  ::close(output[1]);
  char said[16] = {};
  EXPECT_EQ(::read(output[0], said, sizeof said - 1), 5);
  EXPECT_STREQ(said, "said\n");
  char answer[16] = {};
  EXPECT_EQ(::read(from_child[0], answer, sizeof answer - 1), 10);
  EXPECT_STREQ(answer, "ping-pong\n");

  // Whatever the shell keeps of its own lies below ours; ours are not there.
  std::ifstream in(listing);
  std::set<int> fds;
  for (int fd; in >> fd;) fds.insert(fd);
  for (int theirs : {0, 1, 2, 3, 4}) EXPECT_TRUE(fds.contains(theirs)) << ::testing::PrintToString(fds);
  // (3 and 4 are the handed ones, whichever of ours had those numbers here: the answer above came through them.)
  for (int ours :
       {socket, output[0], output[1], to_child[0], to_child[1], from_child[0], from_child[1], child_in, child_out})
    EXPECT_FALSE(fds.contains(ours)) << ours;
  for (int fd : {socket, output[0], to_child[0], to_child[1], from_child[0], from_child[1], child_in, child_out})
    ::close(fd);
  fs::remove_all(pattern);
}

// A child reads nothing of ours unless it is handed a standard input (the Wayland rig's client takes its orders on
// one): by default it reads /dev/null, which ends at once.
TEST(ChildProcess, StandardInputIsNullUnlessOneIsHandedOver) {
  for (const bool handed : {false, true}) {
    SCOPED_TRACE(handed ? "handed a pipe" : "default");
    int input[2], output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(::write(input[1], "ping\n", 5), 5);
    ::close(input[1]);
    SpawnRequest request{.argv = {"/bin/sh", "-c", "if read line; then echo \"got $line\"; else echo none; fi"},
                         .stdout_fd = output[1]};
    if (handed) request.stdin_fd = input[0];
    auto spawned = spawn(request);
    ASSERT_TRUE(spawned) << spawned.error().message;
    EXPECT_TRUE(wait_for_exit(spawned->pid));
    ::close(output[1]);
    char said[16] = {};
    EXPECT_GT(::read(output[0], said, sizeof said - 1), 0);
    EXPECT_STREQ(said, handed ? "got ping\n" : "none\n");
    ::close(input[0]);
    ::close(output[0]);
  }
}

// A descriptor handed over where another one goes (3 or 4 for two of them) would be overwritten in the child.
TEST(ChildProcess, HandedDescriptorsMustLieAboveTheirPlaces) {
  auto spawned = spawn({.argv = {"/bin/true"}, .inherited_fds = {STDERR_FILENO + 1, 20}});
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().code, "spawn_failed");
}

}  // namespace
}  // namespace tovix::platform
