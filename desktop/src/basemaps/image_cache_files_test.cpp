// The shared rules of the image cache files: typing by bytes and Content-Type, extensions, data URLs, the
// base-map file names and their lookup, and the store through a temporary file.

#include "basemaps/image_cache_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/test_dir.hpp"
#include "tovix/base/store_file.hpp"

namespace tovix_lib::basemaps {
namespace {

TEST(ImageCacheFiles, DownloadsAreTypedByTheirBytesElseByTheirContentType) {
  const std::string jpeg = "\xFF\xD8\xFF";
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
  // The four bytes between "RIFF" and "WEBP" can be anything, since only bytes 0 to 3 and 8 to 11
  // are compared.
  const std::string webp = "RIFF\x01\x02\x03\x04WEBP";
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    const char* type;
    const char* extension;
  };
  // Rows with a known signature ignore the Content-Type, even a contradicting one. The others
  // match no signature, so the header text decides, and one without a lower-case "png" or "webp"
  // gives JPEG.
  const Case cases[] = {
      {jpeg, "image/png", "image/jpeg", "jpg"},
      {png, std::nullopt, "image/png", "png"},
      {webp, "image/jpeg", "image/webp", "webp"},
      {"RIFF\x01\x02\x03\x04WEB", std::nullopt, "image/jpeg", "jpg"},  // 11 bytes: no WebP
      {"plain", "image/webp", "image/webp", "webp"},
      {"plain", "IMAGE/PNG", "image/jpeg", "jpg"},
      {"plain", "application/x-png-ish", "image/png", "png"},
      {"plain", std::nullopt, "image/jpeg", "jpg"},
      {"", "text/html", "image/jpeg", "jpg"},
  };
  for (const Case& c : cases) {
    const auto type = download_mime_type(c.bytes, c.content_type);
    EXPECT_EQ(type, c.type) << c.bytes << " " << c.content_type.value_or("-");
    EXPECT_EQ(extension_for(type), c.extension);
  }
  EXPECT_EQ(cached_mime_type(""), "image/jpeg");
  EXPECT_EQ(data_url("image/jpeg", ""), "data:image/jpeg;base64,");
  // The bits of FF FE 3F split into the six-bit values 63, 63, 56 and 63, which Base64 writes as
  // "//4/"; three bytes need no padding.
  EXPECT_EQ(data_url("image/png", "\xFF\xFE?"), "data:image/png;base64,//4/");
}

TEST(ImageCacheFiles, MapFilesAreNamedBySanitisedIdAndFoundJpegFirst) {
  EXPECT_EQ(sanitize_id("ab/c.d"), "abcd");
  // Dots, separators and the non-ASCII bytes of the last letter all go, which leaves an empty stem
  // rather than a failure.
  EXPECT_EQ(sanitize_id("../..\\ü"), "");
  EXPECT_EQ(sanitize_id("Map_1-x"), "Map_1-x");
  EXPECT_EQ(cache_stem("", ImageVariant::thumbnail), "-thumbnail");

  testing::TempDir dir;
  EXPECT_FALSE(find_cached_file(dir.path(), "m", ImageVariant::original));
  for (const char* name : {"m-original.webp", "m-original.png", "m-thumbnail.jpg"})
    std::ofstream(dir.path() / name) << "x";
  // PNG wins although the WebP file was written first: the order of the extensions decides, not
  // age. The thumbnail has another stem and is not considered.
  EXPECT_EQ(find_cached_file(dir.path(), "m", ImageVariant::original), dir.path() / "m-original.png");
  std::ofstream(dir.path() / "m-original.jpg") << "x";
  EXPECT_EQ(find_cached_file(dir.path(), "m", ImageVariant::original), dir.path() / "m-original.jpg");

  // Answers one variable only, so the expected path starts in the test's own directory.
  const auto env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return dir.path().string();
    return std::nullopt;
  };
  EXPECT_EQ(cache_dir(env).value(), dir.path() / "com.wexlo.tovix" / "basemaps");
  // Without LOCALAPPDATA the system's own folder is taken: linux/image_cache_folder_test.cpp.
}

TEST(ImageCacheFiles, AStoreReplacesThePreviousFileAndNeverLeavesTheFolder) {
  testing::TempDir dir;
  // Neither "a" nor "b" exists yet, so the first store has to create both.
  const fs::path folder = dir.path() / "a" / "b";
  const auto first = store_cache_file(folder, "m-original", std::nullopt, "image/png", "one");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, folder / "m-original.png");
  // The type changes from PNG to JPEG, so the target differs from the previous file, which must be
  // gone afterwards.
  const auto second = store_cache_file(folder, "m-original", first.value(), "image/jpeg", "two");
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_EQ(read_whole_file(*second).value(), "two");
  std::size_t entries = 0;
  // The folder lock's own file stays on Windows, where a folder cannot be locked itself.
  for (const auto& entry : fs::directory_iterator(folder))
    entries += entry.is_regular_file() && entry.path().filename() != ".lock" ? 1 : 0;
  EXPECT_EQ(entries, 1u);  // no temporary file stays behind

  // The extension is added before the check, so the names refused here are "../escape.jpg" and
  // "c/d.jpg", each for its slash.
  EXPECT_FALSE(store_cache_file(folder, "../escape", std::nullopt, "image/jpeg", "x"));
  EXPECT_FALSE(store_cache_file(folder, "c/d", std::nullopt, "image/jpeg", "x"));
  EXPECT_TRUE(store_cache_file(folder, "", std::nullopt, "image/jpeg", "x"));  // ".jpg" is a name in the folder
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "escape.jpg"));

  // "m-original.jpg" is a regular file by now, so no folder can be created below it and the store
  // fails before it writes.
  auto unwritable = store_cache_file(dir.path() / "a" / "b" / "m-original.jpg" / "sub", "m", std::nullopt, "image/jpeg",
                                     "x");
  ASSERT_FALSE(unwritable);
  EXPECT_FALSE(unwritable.error().message.empty());
  auto unreadable = read_whole_file(dir.path() / "none");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "io");
  // The system's text must come through unchanged; only the code is set by the wrapper.
  EXPECT_EQ(unreadable.error().message, tovix::store::read_whole_file(dir.path() / "none").error().message);
}

}  // namespace
}  // namespace tovix_lib::basemaps
