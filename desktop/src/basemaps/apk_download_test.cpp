// The APK download's file is read whole chunk by chunk and is none unless it is a regular file; its pace counts
// as below the floor only over a whole window.

#include "basemaps/apk_download.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_dir.hpp"

namespace tovix_lib::lan_upload {
namespace {

using namespace std::chrono_literals;

TEST(ApkDownload, TheFileComesWholeChunkByChunkAndOnlyARegularFileOpens) {
  testing::TempDir dir;
  const auto path = dir.path() / "tovix.apk";
  std::ofstream(path, std::ios::binary) << std::string(10, 'a') << std::string(3, 'b');
  auto file = ApkFile::open(path, 5);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 13u);
  std::string read;
  for (auto chunk = file->next_chunk(); !chunk.empty(); chunk = file->next_chunk()) {
    EXPECT_LE(chunk.size(), 5u);
    read.append(chunk.data(), chunk.size());
  }
  EXPECT_EQ(read, std::string(10, 'a') + "bbb");
  EXPECT_EQ(file->left(), 0u);
  EXPECT_FALSE(ApkFile::open(dir.path() / "missing.apk", 5));
  EXPECT_FALSE(ApkFile::open(dir.path(), 5)) << "a folder is no APK";
}

TEST(ApkDownload, ThePaceIsBelowTheFloorOnlyOverAWholeWindow) {
  const tovix::Clock::time_point start{std::chrono::seconds(1)};
  const struct {
    const char* name;
    std::uint64_t bytes_per_tick;
    std::chrono::milliseconds until;
    bool below;
  } cases[] = {
      {"slow, but not yet a window long", 100, 3500ms, false},
      {"slow over a whole window", 100, 4000ms, true},
      {"at the floor over a whole window", 500, 6000ms, false},
      {"slow over a window that moved on", 100, 9000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadPace pace(4000ms, 1000);  // ticks half a second apart
    for (auto at = 0ms; at <= c.until; at += 500ms) {
      pace.sample(start + at);
      pace.sent(c.bytes_per_tick);
    }
    EXPECT_EQ(pace.below_floor(start + c.until), c.below);
  }
}

}  // namespace
}  // namespace tovix_lib::lan_upload
