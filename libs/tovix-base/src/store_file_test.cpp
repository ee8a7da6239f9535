// The stores' write rule under attack: writers racing in threads, and a store in a folder whose name is not
// ASCII (a user's name in Chinese). Every reader sees one whole version, no write fails, and no orphan temporary
// piles up.

#include "tovix/base/store_file.hpp"

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "tovix/base/testing/store_versions.hpp"
#include "tovix/base/path_text.hpp"

namespace tovix::store {
namespace {

using ::tovix::testing::TempDir;

// The writers differ in mark and size, 70000 against 300, so text mixed from both or cut short
// matches neither version.
TEST(StoreFile, RacingThreadsNeverTearTheFileNorFailAWrite) {
  TempDir dir(race_root());
  const fs::path file = dir.path() / "store.json";
  // The file has to exist before the reader starts, since a failed read counts as invalid too.
  ASSERT_TRUE(write_locked(file, version('a', 70000)));
  constexpr int kRounds = 3000;
  std::atomic<int> failed{0}, invalid{0}, reads{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto text = read_whole_file(file);
      ++reads;
      if (!text || !is_whole(*text)) ++invalid;
    }
  });
  auto writer = [&](char mark, std::size_t size) {
    for (int i = 0; i < kRounds; ++i)
      if (!write_locked(file, version(mark, size))) ++failed;
  };
  std::thread first(writer, 'a', 70000), second(writer, 'b', 300);
  first.join();
  second.join();
  // Set only once both writers are joined, so the reader goes on for as long as they write; its
  // counters are final only after its own join.
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(invalid, 0) << "of " << reads << " reads";
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
  std::printf("%d rounds of two writers: %d failed writes, %d invalid of %d reads\n", kRounds, failed.load(),
              invalid.load(), reads.load());
}

TEST(StoreFile, ReadingTellsAMissingFileFromAnUnreadableOne) {
  TempDir dir;
  EXPECT_EQ(read_whole_file(dir.path() / "none").error().code, "not_found");
  // Something exists at this path but it is no file to read, so the code must differ from a
  // missing file's.
  fs::create_directories(dir.path() / "folder");
  EXPECT_EQ(read_whole_file(dir.path() / "folder").error().code, "unreadable");
}

TEST(StoreFile, AFolderNamedInChineseHoldsItsStore) {
  TempDir dir;
  const fs::path folder = dir.path() / path_from_text("\u5f20\u4f1f\u7684\u6570\u636e");  // "Zhang Wei's data"
  ASSERT_TRUE(fs::create_directory(folder));
  const fs::path file = folder / path_from_text("\u8bbe\u7f6e.json");
  ASSERT_TRUE(write_locked(file, version('c', 5000)));
  // The second version is shorter, 300 after 5000, so a tail left over from the first would break
  // the comparison.
  ASSERT_TRUE(write_locked(file, version('b', 300)));
  EXPECT_EQ(read_whole_file(file).value(), version('b', 300));
  std::vector<std::string> names;
  // Names with a leading dot are left out here; temporaries are counted on their own below.
  for (const auto& entry : fs::directory_iterator(folder))
    if (const auto name = path_text(entry.path().filename()); !name.starts_with(".")) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::string>{"\u8bbe\u7f6e.json"});
  EXPECT_EQ(temporaries_in(folder), 0u);
  // The folder's name must survive the way to text and back to a path.
  EXPECT_EQ(path_text(folder.parent_path() / path_from_text(path_text(folder.filename()))), path_text(folder));
}

}  // namespace
}  // namespace tovix::store
