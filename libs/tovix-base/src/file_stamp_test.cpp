// A file's stamp: the same while nothing touches the file, another once a fresh file is renamed over it or it grows;
// a missing file, or a path through a file, is not found. In a folder whose name is not ASCII (a user's name in
// Chinese) as well.

#include "tovix/base/file_stamp.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using ::tovix::testing::TempDir;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(FileStamp, ChangesWithARenamedFreshFileOrAWriteAndNotOtherwise) {
  TempDir dir;
  const fs::path folder = dir.path() / path_from_text("用户");
  fs::create_directories(folder);
  const fs::path file = folder / "store.json";
  write(file, "one");
  const auto first = file_stamp(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size, 3u);
  EXPECT_EQ(file_stamp(file), first);

  write(folder / "fresh.json", "two");
  fs::rename(folder / "fresh.json", file);
  const auto renamed = file_stamp(file);
  ASSERT_TRUE(renamed);
  EXPECT_NE(*renamed, *first);
  EXPECT_NE(renamed->file, first->file);

  std::ofstream(file, std::ios::binary | std::ios::app) << "more";
  const auto grown = file_stamp(file);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->size, 7u);
  EXPECT_NE(*grown, *renamed);
}

TEST(FileStamp, AMissingFileOrAPathThroughAFileIsNotFound) {
  TempDir dir;
  write(dir.path() / "plain", "x");
  for (const fs::path& path : {dir.path() / "missing", dir.path() / "plain" / "inside"}) {
    const auto stamp = file_stamp(path);
    ASSERT_FALSE(stamp) << path;
    EXPECT_EQ(stamp.error().code, "not_found") << path;
  }
}

}  // namespace
}  // namespace tovix
