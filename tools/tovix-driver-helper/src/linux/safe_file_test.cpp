/*
 * Runs the file operations against real files in a temporary folder, covering links, FIFOs, second
 * names and folders of other users. The fixture skips every test unless the process is root, since
 * the checks concern what an elevated run refuses. Calls given a Folder reach the helper's
 * read_file and write_file through argument-dependent lookup, while those given a path use the
 * test support's functions of the same names.
 */
#include "safe_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "requester.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// These rules hold for an elevated run, which the tests are when they run as root.
class SafeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Requester::of_this_process().elevated) GTEST_SKIP() << "the elevated rules need root";
  }
  TempDir dir;
};

TEST_F(SafeFile, ALinkOnTheWayIsNeverFollowed) {
  fs::create_directories(dir / "real" / "inner");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // The link leads to a real folder with a real "inner", so the open would succeed if links were
  // followed. The walk stops at "link", before Create::missing matters.
  auto through = open_folder(dir / "link" / "inner", Create::missing, PathOrigin::own);
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error(), std::errc::too_many_symbolic_link_levels);
  auto made = open_folder(dir / "a" / "b", Create::missing, PathOrigin::own);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_EQ(write_file(*made, "f.json", "one"), std::error_code());
  // The second write finds the file there and replaces it; "two" read back shows that the old
  // contents were cut off first. With `exclusive` the same situation is an error.
  EXPECT_EQ(write_file(*made, "f.json", "two"), std::error_code());
  EXPECT_EQ(*read_file(*made, "f.json"), "two");
  EXPECT_EQ(write_file(*made, "f.json", "three", FileCreation::exclusive), std::errc::file_exists);
}

TEST_F(SafeFile, RemovingATreeRemovesTheLinksInItNotWhatTheyName) {
  write_file(dir / "outside", "keep");
  fs::create_directories(dir / "outside-folder");
  write_file(dir / "outside-folder" / "f", "keep");
  fs::create_directories(dir / "tree" / "sub" / "deeper");
  write_file(dir / "tree" / "sub" / "deeper" / "f", "x");
  fs::create_symlink(dir / "outside", dir / "tree" / "file-link");
  // One link sits at the top of the tree and one a level down, so both the first pass and the
  // recursion meet a link whose target has to survive.
  fs::create_directory_symlink(dir / "outside-folder", dir / "tree" / "sub" / "folder-link");
  auto parent = open_folder(dir.path(), Create::no, PathOrigin::own);
  ASSERT_TRUE(parent.has_value());
  EXPECT_EQ(remove_tree(*parent, "tree"), std::error_code());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(read_file(dir / "outside"), "keep");
  EXPECT_EQ(read_file(dir / "outside-folder" / "f"), "keep");
  EXPECT_EQ(remove_tree(*parent, "tree"), std::error_code()) << "what is gone counts as removed";

  // A link in the tree's own place is removed itself.
  fs::create_directory_symlink(dir / "outside-folder", dir / "tree");
  EXPECT_EQ(remove_tree(*parent, "tree"), std::error_code());
  EXPECT_TRUE(fs::exists(dir / "outside-folder" / "f"));
}

TEST_F(SafeFile, OnlyRegularFilesWithOneNameAreReadOrReplaced) {
  auto folder = open_folder(dir.path(), Create::no, PathOrigin::own);
  ASSERT_TRUE(folder.has_value());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(read_file(*folder, "fifo").error(), std::errc::invalid_argument) << "a FIFO never blocks the run";
  // With no reader on the FIFO the open itself fails, so the test asks for some error and not a
  // particular one.
  EXPECT_NE(write_file(*folder, "fifo", "x"), std::error_code());
  fs::create_directories(dir / "folder");
  EXPECT_EQ(read_file(*folder, "folder").error(), std::errc::is_a_directory);

  write_file(dir / "system-file", "root's");
  fs::create_hard_link(dir / "system-file", dir / "second-name.json");
  // The file belongs to root and the folder counts as the helper's own, so the link count of 2
  // alone causes the refusal. The contents are checked through the other name because both share
  // them.
  EXPECT_EQ(write_file(*folder, "second-name.json", "overwritten"), not_the_requesters());
  EXPECT_EQ(read_file(dir / "system-file"), "root's");
}

TEST_F(SafeFile, TheRequesterIsTheUserPkexecNames) {
  ::setenv("PKEXEC_UID", "4242", 1);
  EXPECT_EQ(Requester::of_this_process().uid, 4242u);
  ::setenv("PKEXEC_UID", "42x", 1);
  EXPECT_EQ(Requester::of_this_process().uid, ::getuid());
  ::unsetenv("PKEXEC_UID");
  EXPECT_EQ(Requester::of_this_process().uid, ::getuid());

  // A caller's folder of another user is refused; one of the helper's own is not asked for its owner.
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 4343, 4343), 0);
  ::setenv("PKEXEC_UID", "4242", 1);
  EXPECT_EQ(open_folder(dir / "theirs", Create::no, PathOrigin::caller).error(), not_the_requesters());
  // "new" is missing, so the walk reaches the owner check of its parent: 4343 is not the requester
  // 4242, and the call ends before mkdirat. The last line of the test confirms that nothing was
  // made.
  EXPECT_EQ(open_folder(dir / "theirs" / "new", Create::missing, PathOrigin::caller).error(), not_the_requesters());
  EXPECT_TRUE(open_folder(dir / "theirs", Create::no, PathOrigin::own).has_value());
  ::unsetenv("PKEXEC_UID");
  EXPECT_FALSE(fs::exists(dir / "theirs" / "new"));
}

}  // namespace
}  // namespace tovix::driver_helper
