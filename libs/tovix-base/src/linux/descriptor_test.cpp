/*
 * Checks on real pipes that a Descriptor closes what it holds and that write_all reports both
 * success and the system's refusal. Pipe only hands out raw numbers and closes nothing, so each
 * test gives the ends to a Descriptor or closes them itself.
 */
#include "tovix/base/descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tovix {
namespace {

// F_GETFD fails on a closed number and takes nothing out of the pipe.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
};

TEST(Descriptor, ClosesWhatItHoldsOnceWhenItGoesOrIsReplacedAndNotWhatItHandedOver) {
  const Pipe a, b, c;
  {
    Descriptor held(a.read);
    EXPECT_TRUE(held);
    Descriptor moved(std::move(held));
    EXPECT_FALSE(held);  // NOLINT(bugprone-use-after-move): a moved-from descriptor holds none
    EXPECT_EQ(moved.get(), a.read);
    moved.reset(b.read);
    EXPECT_FALSE(is_open(a.read));
    EXPECT_TRUE(is_open(b.read));
    Descriptor other(c.read);
    // Assignment has to close c.read, held until now, and take over b.read without closing it.
    other = std::move(moved);
    EXPECT_FALSE(is_open(c.read));
    EXPECT_EQ(other.get(), b.read);
    Descriptor handed(a.write);
    // After release the number is the caller's: a.write must still be open once handed is gone.
    EXPECT_EQ(handed.release(), a.write);
  }
  EXPECT_FALSE(is_open(b.read));
  EXPECT_TRUE(is_open(a.write));
  for (int fd : {a.write, b.write, c.write}) ::close(fd);
  EXPECT_FALSE(Descriptor());
}

TEST(WriteAll, WritesEverythingAndSaysWhyItStopped) {
  const Pipe pipe;
  Descriptor read_end(pipe.read), write_end(pipe.write);
  // More than a pipe holds, while a reader drains it.
  const std::string bytes(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) got.append(buffer, std::size_t(n));
  });
  const auto written = write_all(write_end.get(), bytes);
  // Closing the write end gives the reader its end of file; without this its read would block and
  // join would never return.
  write_end.reset();
  reader.join();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(got, bytes);

  // A descriptor that cannot be written: the system's refusal comes back with its number.
  const Pipe other;
  Descriptor other_read(other.read), other_write(other.write);
  // The read end is open but not writable, so the write itself fails with EBADF, which is 9.
  const auto refused = write_all(other_read.get(), "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (Error{"write_failed", "Bad file descriptor (os error 9)", EBADF}));
}

}  // namespace
}  // namespace tovix
