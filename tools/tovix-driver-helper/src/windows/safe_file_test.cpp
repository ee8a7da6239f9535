// The safe file operations on Windows, through handles relative to their folder. The refusal of a reparse point
// cannot be shown under Wine, which makes none (cmake/TovixWindows.cmake); the rest can.

#include "safe_file.hpp"

#include <windows.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "test_files.hpp"
#include "tovix/base/path_text.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(WindowsSafeFile, FoldersAreMadeAndFilesReplacedOrMadeOnlyOnce) {
  TempDir dir;
  // The assertion below must stop the test on failure, because every later line dereferences
  // `made`.
  auto made = open_folder(dir / "a" / "b", Create::missing, PathOrigin::caller);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_EQ(write_file(*made, "f.json", "one"), std::error_code());
  // The default creation mode replaces an existing file. "one" and "two" have the same length, so
  // the content alone is what this pair compares.
  EXPECT_EQ(write_file(*made, "f.json", "two"), std::error_code()) << "replaced, and cut to its new length";
  EXPECT_EQ(*read_file(*made, "f.json"), "two");
  // This overload takes a path and reads through an ordinary stream, so it confirms independently
  // of the handle-based reader that the bytes reached the named file.
  EXPECT_EQ(read_file(dir / "a" / "b" / "f.json"), "two");
  // Exclusive creation has to fail on an existing name and leave it alone; the next read still
  // finds "two", not "three".
  EXPECT_EQ(write_file(*made, "f.json", "three", FileCreation::exclusive), std::errc::file_exists);
  EXPECT_EQ(*read_file_at(dir / "a" / "b" / "f.json", PathOrigin::own), "two");
  EXPECT_EQ(write_file_at(dir / "a" / "b" / "g.json", "made", FileCreation::exclusive, PathOrigin::own),
            std::error_code());
  EXPECT_EQ(read_file(dir / "a" / "b" / "g.json"), "made");
}

TEST(WindowsSafeFile, OnlyRegularFilesAreReadOrWritten) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  write_file(dir / "file", "x");
  auto folder = open_folder(dir.path(), Create::no, PathOrigin::own);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(read_file(*folder, "folder").error(), std::errc::is_a_directory);
  // Only failure is required here, not a particular code; the check after it shows that the folder
  // survived the attempt.
  EXPECT_NE(write_file(*folder, "folder", "x"), std::error_code());
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_EQ(read_file(*folder, "missing").error(), std::errc::no_such_file_or_directory);
  // `file` is a regular file in the middle of the path, so even `Create::missing` cannot make
  // `inner` beneath it and has to report that instead of replacing the file.
  auto through_a_file = open_folder(dir / "file" / "inner", Create::missing, PathOrigin::own);
  ASSERT_FALSE(through_a_file.has_value());
  EXPECT_EQ(through_a_file.error(), std::errc::not_a_directory);
  // A name is one component: no separator, no stream, never the folder above.
  for (const char* name : {"..", "sub\\f", "sub/f", "file:stream"}) {
    EXPECT_NE(write_file(*folder, name, "x"), std::error_code()) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "f"));
}

TEST(WindowsSafeFile, AFileWithASecondNameIsNotReplacedByAnElevatedRun) {
  TempDir dir;
  write_file(dir / "system-file", "system's");
  // The new name comes first and the existing file second. Both names now lead to the same data,
  // so writing in place through `second-name.json` would also change `system-file`.
  ASSERT_TRUE(CreateHardLinkW((dir / "second-name.json").c_str(), (dir / "system-file").c_str(), nullptr));
  auto folder = open_folder(dir.path(), Create::no, PathOrigin::own);
  ASSERT_TRUE(folder.has_value());
  // Wine runs every program elevated.
  EXPECT_EQ(write_file(*folder, "second-name.json", "overwritten"), not_the_requesters());
  // Reading through the first name shows that the refusal came before any byte of the shared data
  // changed.
  EXPECT_EQ(read_file(dir / "system-file"), "system's");
}

TEST(WindowsSafeFile, TheListingNamesEveryEntryOnceInUtf8) {
  TempDir dir;
  std::set<std::string> expected;
  for (int i = 0; i < 1200; ++i) {  // more than one answer of the system's listing holds
    const std::string name = "点-" + std::to_string(i) + ".json";
    // The name is UTF-8, and a plain narrow string would be read in the active code page when
    // turned into a Windows path, hence `path_from_text`.
    write_file(dir / path_from_text(name), "x");
    expected.insert(name);
  }
  fs::create_directories(dir / path_from_text("用户"));
  expected.insert("用户");
  auto folder = open_folder(dir.path(), Create::no, PathOrigin::own);
  ASSERT_TRUE(folder.has_value());
  const FolderEntries entries = folder_entries(*folder);
  EXPECT_EQ(entries.error, std::error_code());
  EXPECT_EQ(std::set<std::string>(entries.names.begin(), entries.names.end()), expected);
  // The set comparison above hides duplicates, so the count is compared too: 1200 files and one
  // folder must give exactly 1201 names.
  EXPECT_EQ(entries.names.size(), expected.size());
  // Windows keeps the position of a listing with the open folder handle, so a second call on the
  // same handle would find nothing unless the listing is restarted.
  EXPECT_EQ(folder_entries(*folder).names.size(), expected.size()) << "a second listing starts again";
}

TEST(WindowsSafeFile, RemovingATreeTakesAllOfIt) {
  TempDir dir;
  // Two levels of folders, one with a non-ASCII name, make the removal descend and empty the inner
  // folders before the outer ones can go.
  fs::create_directories(dir / "tree" / "sub" / path_from_text("深"));
  write_file(dir / "tree" / "sub" / path_from_text("深") / "f", "x");
  write_file(dir / "tree" / "g", "y");
  // A sibling of the tree, to show that removal stays within the name it was given.
  write_file(dir / "beside", "keep");
  auto parent = open_folder(dir.path(), Create::no, PathOrigin::own);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(remove_tree(*parent, "tree"), std::error_code());
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "beside"), "keep");
  EXPECT_EQ(remove_tree(*parent, "tree"), std::error_code()) << "what is gone counts as removed";
  EXPECT_EQ(remove_tree(*parent, "beside"), std::error_code()) << "a file in the tree's place goes itself";
  EXPECT_FALSE(fs::exists(dir / "beside"));
}

}  // namespace
}  // namespace tovix::driver_helper
