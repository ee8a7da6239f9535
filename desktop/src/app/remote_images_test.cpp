// The remote image cache on an injected clock, fetching from the fake cloud's loopback port: freshness, the stale
// copy that answers when a fetch fails, the keys' file names, and the addresses and sizes it refuses.

#include "basemaps/remote_images.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "basemaps/basemap_image_cache.hpp"
#include "fake_cloud.hpp"
#include "testing/basemap_desktop.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/fake_clock.hpp"

namespace tovix_lib::remote_images {
namespace {

using std::chrono::hours;
using tovix::testing::FakeCloud;

// The first eight bytes are the PNG signature and the rest is plain text, so the picture can be
// recognised by its start but never decoded.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";
// The space after \xE0 ends the hex escape. Without it the "a" of "a jpeg" would be read as one
// more hex digit.
const std::string kJpeg = "\xFF\xD8\xFF\xE0 a jpeg";

class RemoteImages : public ::testing::Test {
 protected:
  // The order of these members matters: desktop is built from cloud and dir, and cache from dir,
  // so both must be declared before them.
  testing::TempDir dir;
  FakeCloud cloud;
  testing::BaseMapDesktop desktop{cloud, dir.path()};
  tovix::FakeClock clock;
  fs::path cache = dir.path() / "remote-images";

  // The body is scripted in base64 because the picture bytes are not valid JSON text. The default
  // content type names no picture, so a test that keeps it depends on the bytes for the type.
  std::string serve(const std::string& path, const std::string& bytes, const char* type = "application/octet-stream") {
    cloud.script({{"method", "GET"},
                  {"path", path},
                  {"bodyBase64", tovix::base64_encode(tovix::as_bytes(bytes))},
                  {"headers", {{"Content-Type", type}}}});
    return cloud.origin() + path;
  }
  // A cached file written `age` before the fake clock's now.
  void cached(const std::string& name, const std::string& bytes, std::chrono::system_clock::duration age) {
    fs::create_directories(cache);
    std::ofstream(cache / name, std::ios::binary) << bytes;
    // The temporary stream above is closed at the end of its statement, so no later write can
    // reset this time. A negative age dates the file in the future.
    fs::last_write_time(cache / name, std::chrono::file_clock::from_sys(clock.wall_now() - age));
  }
  tovix::api::ApiResult<CachedRemoteImage> get(const std::string& key, const std::optional<std::string>& url,
                                               bool force = false) {
    return cached_remote_image(*desktop.api, cache, key, url, force, clock);
  }
};

TEST_F(RemoteImages, AFreshCopyAnswersWithoutAskingAndAStaleOneIsFetchedAgain) {
  // The service offers a PNG while the cached copy holds JPEG bytes, so the type in each answer
  // tells which of the two was used.
  const std::string url = serve("/files/cover.png", kPng);
  cached("cover-1.png", kJpeg, hours(24 * 400));  // exactly 400 days: still fresh
  auto fresh = get("cover-1", url);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->cache_hit);
  EXPECT_EQ(fresh->mime_type, "image/jpeg");  // typed by its bytes, not its name
  EXPECT_TRUE(cloud.log().empty());

  // The limit is inclusive: a copy of exactly 400 days is fresh, and one of 400 days and one
  // second is fetched again.
  clock.set_wall(clock.wall_now() + std::chrono::seconds(1));  // now stale
  auto fetched = get("cover-1", url);
  ASSERT_TRUE(fetched);
  EXPECT_FALSE(fetched->cache_hit);
  EXPECT_EQ(fetched->mime_type, "image/png");
  EXPECT_EQ(fetched->data_url, "data:image/png;base64," + tovix::base64_encode(tovix::as_bytes(kPng)));
  EXPECT_FALSE(fs::exists(cache / "cover-1.png.tmp"));
  EXPECT_EQ(basemaps::read_whole_file(cache / "cover-1.png").value(), kPng);
}

TEST_F(RemoteImages, AStaleOrForcedCopyAnswersWhenTheFetchFails) {
  cached("k.jpg", kJpeg, hours(24 * 401));
  const std::string missing = cloud.origin() + "/files/missing.png";  // the fake answers 404
  // Without force it is the age of 401 days that causes the fetch, with force the flag does. Both
  // get the 404 and fall back to the same copy.
  for (const bool force : {false, true}) {
    auto answer = get("k", missing, force);
    ASSERT_TRUE(answer) << answer.error().code;
    EXPECT_TRUE(answer->cache_hit);
    EXPECT_EQ(answer->mime_type, "image/jpeg");
  }
  auto offline = get("k", std::nullopt);  // stale, but there is nothing to fetch
  ASSERT_TRUE(offline);
  EXPECT_TRUE(offline->cache_hit);

  // A copy dated in the future is stale.
  cached("future.jpg", kJpeg, -hours(1));
  // The file is one hour ahead of the clock, an age of minus one hour, which a bare "not older
  // than 400 days" test would let through.
  EXPECT_FALSE(is_fresh(cache / "future.jpg", clock.wall_now()));

  auto none = get("never-cached", missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "basemap_download_failed");
  EXPECT_EQ(none.error().status, 404);
}

TEST_F(RemoteImages, WithoutAnAddressNothingIsFetchedAndForceAnswersNothing) {
  cached("k.png", kPng, hours(1));
  // Force passes over the one-hour-old copy, and without an address nothing can take its place.
  // The answer is a success with empty fields, and the copy stays on disk.
  auto forced = get("k", std::nullopt, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->data_url, std::nullopt);
  EXPECT_EQ(forced->mime_type, std::nullopt);
  EXPECT_FALSE(forced->cache_hit);
  EXPECT_TRUE(fs::exists(cache / "k.png"));
  auto none = get("other", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->data_url);
  EXPECT_TRUE(cloud.log().empty());
}

TEST_F(RemoteImages, KeysBecomeNamesInsideTheFolder) {
  EXPECT_EQ(sanitize_key("a/b c:ü.png"), "abc.png");
  EXPECT_EQ(sanitize_key("/ /"), "image");
  EXPECT_EQ(sanitize_key(""), "image");
  // Dots are kept and slashes dropped, so the result is a single file name that cannot climb out
  // of the folder.
  EXPECT_EQ(sanitize_key("../../etc/passwd"), "....etcpasswd");
  EXPECT_EQ(sanitize_key(std::string(200, 'x')), std::string(160, 'x'));

  const std::string url = serve("/files/a", kJpeg);
  ASSERT_TRUE(get("../../outside", url));
  EXPECT_TRUE(fs::exists(cache / "....outside.jpg"));
  EXPECT_FALSE(fs::exists(dir.path() / "outside.jpg"));
  // Two keys that sanitise alike share one file.
  auto shared = get("..//..//outside", std::nullopt);
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->cache_hit);

  // A link in the folder where the picture goes is replaced, not followed.
  const fs::path outside = dir.path() / "victim.jpg";
  std::ofstream(outside) << "keep";
  fs::create_directories(cache);
  fs::create_symlink(outside, cache / "victim.jpg");
  // Force makes the fetch go ahead although the link already stands under this name. Writing
  // through the link would have overwritten "keep".
  ASSERT_TRUE(get("victim", serve("/files/b", kJpeg), true));
  EXPECT_EQ(basemaps::read_whole_file(outside).value(), "keep");
  EXPECT_FALSE(fs::is_symlink(cache / "victim.jpg"));
}

TEST_F(RemoteImages, OnlyWebAddressesAndPicturesUpToTheLimitAreFetched) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "gopher://127.0.0.1/"}) {
    auto refused = get("k", std::string(url));
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().code, "basemap_download_failed") << url;
  }
  // One byte over the limit is enough to refuse the picture, and no file may be left for the key
  // afterwards.
  cloud.script({{"method", "GET"}, {"path", "/files/huge"}, {"bodyFill", basemaps::kMaxCachedImageBytes + 1}});
  auto huge = get("huge", cloud.origin() + "/files/huge");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().code, "network_error");
  EXPECT_FALSE(find_cached(cache, "huge"));
}

TEST_F(RemoteImages, TheCommandAnswersInItsRecordAndReadsItsArguments) {
  // These bytes match no picture signature, so the type and the .webp ending come from the
  // Content-Type header.
  const std::string url = serve("/files/c.webp", "not a picture", "image/webp");
  const std::string args = nlohmann::json{{"args", {{"cacheKey", "tpl/1"}, {"url", url}}}}.dump();
  // The record repeats the key as it was given, "tpl/1", while the file below is named after the
  // sanitised "tpl1".
  EXPECT_EQ(desktop.ok("remote_image_cached", args),
            R"({"cacheKey":"tpl/1","dataUrl":"data:image/webp;base64,bm90IGEgcGljdHVyZQ==","mimeType":"image/webp",)"
            R"("cacheHit":false})");
  EXPECT_TRUE(fs::exists(desktop.local_data() / "com.wexlo.tovix" / "remote-images" / "tpl1.webp"));
  EXPECT_NE(desktop.ok("remote_image_cached", args).find(R"("cacheHit":true)"), std::string::npos);
  EXPECT_EQ(desktop.rejected("remote_image_cached", R"({"args":{"url":null}})"),
            "invalid args `args` for command `remote_image_cached`: missing field `cacheKey`");
}

}  // namespace
}  // namespace tovix_lib::remote_images
