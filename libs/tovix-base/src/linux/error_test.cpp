// The texts and numbers are those of Linux's C library.
#include "tovix/base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tovix {
namespace {

TEST(OsError, TheSystemsTextEndsInItsNumberAndTheFailureKeepsTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  // An error_code gives the same form as a bare number, whether it comes from the generic
  // category, as here, or from the system category, as on the next line.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::timed_out)), "Connection timed out (os error 110)");
  EXPECT_EQ(os_error_text(std::error_code(EIO, std::system_category())), "Input/output error (os error 5)");

  // Without a context the message is the system's text alone; with one, "open /a/b" and a colon go
  // in front. The number is kept apart in os_error as well, from an errno value and from an
  // error_code alike.
  const struct {
    Error got;
    Error expected;
  } cases[] = {
      {fail_os("spawn_failed", EACCES).error(), {"spawn_failed", "Permission denied (os error 13)", EACCES}},
      {fail_os("open_failed", ENOTDIR, "open /a/b").error(),
       {"open_failed", "open /a/b: Not a directory (os error 20)", ENOTDIR}},
      {fail_os("read_failed", std::error_code(ENOENT, std::generic_category()), "read /sys").error(),
       {"read_failed", "read /sys: No such file or directory (os error 2)", ENOENT}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.expected.message;

  // A failure of our own says no number.
  EXPECT_EQ(fail("bad_input", "no").error().os_error, 0);
}

}  // namespace
}  // namespace tovix
