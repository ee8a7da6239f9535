// The folder read from a link, as Linux names the process's own executable: /proc/self/exe.
#include "tovix/base/program_dir.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace tovix {
namespace {

namespace fs = std::filesystem;

TEST(ProgramDir, IsTheFolderOfWhatTheLinkNamesOrSaysWhyNone) {
  const testing::TempDir dir;
  // Neither link's target has to exist, as a symlink only stores text. "tovix" has no folder part,
  // so there is no parent to return, while "/opt/tovix/tovix" gives /opt/tovix.
  fs::create_symlink("tovix", dir / "bare-link");
  fs::create_symlink("/opt/tovix/tovix", dir / "full-link");
  const struct {
    const char* link;
    const char* message;  // nullptr: found, /opt/tovix
    // Zero where the link was read and only its text was of no use; no system call failed there.
    int os_error;
  } cases[] = {
      {"no-such-link", "current_exe: No such file or directory (os error 2)", ENOENT},
      {"bare-link", "current_exe has no parent", 0},
      {"full-link", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto folder = program_dir(dir / c.link);
    if (c.message == nullptr) {
      EXPECT_EQ(folder, fs::path("/opt/tovix")) << c.link;
      continue;
    }
    // Stops here if a folder came back, since error() below may only be asked of a failed result.
    ASSERT_FALSE(folder) << c.link;
    EXPECT_EQ(folder.error(), (Error{"program_dir_unknown", c.message, c.os_error})) << c.link;
  }
}

TEST(ProgramDir, OfThisProcessHoldsItsExecutable) {
  const auto folder = program_dir();
  ASSERT_TRUE(folder) << folder.error();
  // Compares the files themselves rather than their paths, so another spelling of the same path
  // still passes.
  EXPECT_TRUE(fs::equivalent(*folder / fs::read_symlink("/proc/self/exe").filename(), "/proc/self/exe"));
}

}  // namespace
}  // namespace tovix
