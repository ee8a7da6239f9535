// Reading a file a piece at a time: its size, its bytes in pieces, the end; a folder or a missing file refused.

#include "tovix/base/file_reader.hpp"

#include <array>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using ::tovix::testing::TempDir;

TEST(FileReader, ReadsTheWholeFileInPiecesThenEnds) {
  TempDir dir;
  const fs::path file = dir.path() / path_from_text("安装包.apk");
  const std::string content(10000, 'a');
  std::ofstream(file, std::ios::binary) << content << "end";
  auto reader = FileReader::open(file);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->size(), content.size() + 3);
  std::string read;
  std::array<char, 4096> piece{};
  for (int turn = 0; turn < 10; ++turn) {
    const auto got = reader->read(piece);
    ASSERT_TRUE(got) << got.error();
    if (*got == 0) break;
    read.append(piece.data(), *got);
  }
  EXPECT_EQ(read, content + "end");
}

TEST(FileReader, AFolderIsUnreadableAndNothingIsNotFound) {
  TempDir dir;
  const auto folder = FileReader::open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "unreadable");
  const auto missing = FileReader::open(dir.path() / "missing.apk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

}  // namespace
}  // namespace tovix
