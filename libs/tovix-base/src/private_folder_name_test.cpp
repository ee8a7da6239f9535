// A new folder of the user's own under a name of its own: each call makes another, under a parent whose name is not
// ASCII (a user's name in Chinese) too.

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/private_files.hpp"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using ::tovix::testing::TempDir;

TEST(UniquePrivateFolder, EachCallMakesAFolderOfItsOwnNamedAfterThePrefix) {
  TempDir dir;
  const fs::path parent = dir.path() / path_from_text("张伟");
  fs::create_directories(parent);
  const auto first = make_unique_private_folder(parent, "tovix-driver-helper-");
  const auto second = make_unique_private_folder(parent, "tovix-driver-helper-");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (const fs::path& made : {*first, *second}) {
    EXPECT_TRUE(fs::is_directory(made)) << path_text(made);
    EXPECT_EQ(made.parent_path(), parent);
    const std::string name = path_text(made.filename());
    EXPECT_TRUE(name.starts_with("tovix-driver-helper-")) << name;
    EXPECT_EQ(name.size(), std::string("tovix-driver-helper-").size() + 6) << name;
  }
  const auto missing = make_unique_private_folder(dir.path() / "missing", "x-");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "private_folder_failed");
}

}  // namespace
}  // namespace tovix
