// The base-map commands through the page's socket and the dispatcher, against the fake cloud service and its
// storage on a loopback port: the upload from picture file to stored JPEG, its refusals, the list, the cached
// pictures and the deletion that clears them.

#include "basemaps/basemaps.hpp"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "basemaps/picture_decode.hpp"
#include "basemaps/picture_normalise.hpp"
#include "testing/basemap_desktop.hpp"
#include "testing/pictures.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/core/api/signing.hpp"

namespace tovix_lib::basemaps {
namespace {

using tovix::testing::FakeCloud;

// The text goes out in one piece without line breaks, which the decoding cases below rely on when
// they put one in.
std::string base64(const std::string& bytes) { return tovix::base64_encode(tovix::as_bytes(bytes)); }

// Takes text that is already encoded, so a test can send base64 that is malformed on purpose. All
// four arguments are written each time; a payload with a field left out has to be spelled by hand.
std::string upload_payload(std::string_view data_base64, std::string_view filename, std::string_view source) {
  return nlohmann::json{
      {"args", {{"dataBase64", data_base64}, {"filename", filename}, {"source", source}, {"language", "en-US"}}}}
      .dump();
}

std::string upload_args(const std::string& file, std::string_view filename, std::string_view source = "desktop_drag") {
  return upload_payload(base64(file), filename, source);
}

// Each test gets a fresh folder, fake service and desktop. The member order matters: desktop is
// built from cloud and dir, so it has to come after both, and it is destroyed before them.
class BaseMapCommands : public ::testing::Test {
 protected:
  testing::TempDir dir;
  FakeCloud cloud;
  testing::BaseMapDesktop desktop{cloud, dir.path()};

  // The commands need a session with the service. A failed ASSERT here makes the test framework
  // skip the test's body.
  void SetUp() override { ASSERT_TRUE(desktop.api->create_anonymous_session("en-US")); }
  // Spelled out here rather than asked of the code under test, so a moved cache folder shows up as
  // a failure.
  std::filesystem::path cache() const { return desktop.local_data() / "com.wexlo.tovix" / "basemaps"; }
  // Makes the folder first, since a test may plant a file before any command has created it. The
  // stream is a temporary, so the file is closed and complete when this returns.
  void write_cache(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(cache());
    std::ofstream(cache() / name, std::ios::binary) << bytes;
  }
  nlohmann::json fake_state() { return cloud.control("GET", "/_control/basemaps", nullptr); }
};

// Follows one picture the whole way: uploaded as a PNG, checked in the answer and in the fake's
// storage, then fetched back through the cached-image command and decoded.
TEST_F(BaseMapCommands, APngWithAlphaBecomesAStoredJpegUnderTheLimit) {
  const std::string png = testing::encode_png(testing::photo_like(120, 90, true));
  // The name carries a Windows path and two dots. The folders are dropped and only the last
  // extension changes, so shot.final.png comes back as shot.final.jpg. The mixed-case source comes
  // back as desktop_file.
  const std::string text = desktop.ok("basemap_upload",
                                      upload_args(png, "C:\\Users\\me\\Pictures\\shot.final.png", "Desktop_Drag"));
  const auto detail = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  // Plain nlohmann::json sorts its keys, which would hide the order in the text; ordered_json
  // keeps it, so the comparison below covers the order of the members as well as their names.
  const auto ordered = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "originalFilename", "contentType", "sizeBytes", "width",
                                            "height", "sha256", "status", "thumbnailStatus", "thumbnailUrl",
                                            "createdAt", "updatedAt", "downloadUrl"}));
  EXPECT_EQ(detail.at("originalFilename"), "shot.final.jpg");
  EXPECT_EQ(detail.at("source"), "desktop_file");
  EXPECT_EQ(detail.at("width"), 120);
  EXPECT_EQ(detail.at("height"), 90);

  const auto storage = fake_state().at("storage");
  // An ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0].at("problems"), nlohmann::json::array()) << storage.dump();
  // The fake notes what it found wrong with each request, so an upload that succeeded in spite of
  // a malformed request still fails here.
  for (const auto& request : cloud.log()) EXPECT_TRUE(request.at("problems").empty()) << request.dump();

  // What storage keeps is a JPEG of the picture's size, and the digest the service was told.
  const std::string cached = desktop.ok(
      "basemap_cached_image", fmt::format(R"({{"args":{{"baseMapId":"{}","variant":"original","language":"en-US"}}}})",
                                          detail.at("id").get<std::string>()));
  const auto image = nlohmann::json::parse(cached);
  EXPECT_EQ(image.at("mimeType"), "image/jpeg");
  const std::string url = image.at("dataUrl");
  // Everything after the first comma of the data URL is the base64 body; the decoded bytes are
  // copied into a string for hashing and decoding.
  const std::string jpeg = [&] {
    auto bytes = tovix::base64_decode(url.substr(url.find(',') + 1)).value();
    return std::string(bytes.begin(), bytes.end());
  }();
  EXPECT_LE(jpeg.size(), kMaxUploadBytes);
  // Ties three things together: the bytes read back, the digest in the upload's answer, and so the
  // picture that was really sent.
  EXPECT_EQ(tovix::api::signing::sha256_hex(jpeg), detail.at("sha256").get<std::string>());
  auto decoded = decode_flattened(tovix::as_bytes(jpeg));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 120u);
}

// Each case must fail inside the desktop program with its own code, and the service's request log
// must still be empty after the last one.
TEST_F(BaseMapCommands, RefusedFilesNeverReachTheCloud) {
  const std::string png = testing::encode_png(testing::photo_like(8, 8));
  struct Case {
    std::string payload;
    const char* code;
    const char* message;  // a part of developerMessage; nullptr: null
  };
  // Swaps the character at index 8 for a newline and leaves the length alone, so the decoder has
  // to name offset 8 and symbol 0x0A.
  const std::string with_break = base64(png).replace(8, 1, "\n");
  // Emptiness is tested before the name: x.txt has a wrong extension too, yet reports an empty
  // file. A trailing space is not trimmed, and a dot in a folder name is no extension. The GIF
  // text needs its explicit length because it contains zero bytes. The last three are base64
  // faults: 11 characters lack one '='; 'q' is 42, binary 101010, whose two unused low bits are
  // not zero; and 9 characters leave a single one over, too few for a byte.
  const Case cases[] = {
      {upload_args("", "x.txt"), "basemap_empty_file", nullptr},
      {upload_args(png, "photo.gif"), "basemap_unsupported_type", nullptr},
      {upload_args(png, "photo.jpeg "), "basemap_unsupported_type", nullptr},
      {upload_args(png, "dir.v2/photo"), "basemap_unsupported_type", nullptr},
      {upload_args(std::string("GIF89a\x01\x00\x01\x00", 10), "a.png"), "basemap_unreadable_image",
       "not a PNG, JPEG or WebP"},
      {upload_args(png.substr(0, png.size() - 20), "cut.png"), "basemap_unreadable_image", "PNG: "},
      {upload_args(testing::png_header_only(30000, 30000), "bomb.png"), "basemap_unreadable_image",
       "30000 x 30000 pixels is larger"},
      {upload_payload(with_break, "a.png", ""), "basemap_unreadable_image", "invalid symbol 0x0A at offset 8"},
      {upload_payload("iVBORw0KGgo", "a.png", ""), "basemap_unreadable_image", "invalid padding"},
      {upload_payload("iVBORw0KGgq=", "a.png", ""), "basemap_unreadable_image", "invalid last symbol 'q' at offset 10"},
      {upload_payload("iVBORw0KG", "a.png", ""), "basemap_unreadable_image", "invalid length 9"},
  };
  // Forgets the requests made while SetUp opened the session, so that the empty log below speaks
  // for the refusals alone.
  cloud.reset();
  for (const Case& c : cases) {
    const auto error = desktop.rejected("basemap_upload", c.payload);
    EXPECT_EQ(error.at("code"), c.code) << c.payload.substr(0, 120);
    // No HTTP answer stands behind these errors, so there is no status; compare the 409 of a
    // refused deletion.
    EXPECT_TRUE(error.at("status").is_null());
    if (c.message == nullptr) {
      EXPECT_TRUE(error.at("developerMessage").is_null()) << error.dump();
    } else {
      EXPECT_NE(error.at("developerMessage").get<std::string>().find(c.message), std::string::npos) << error.dump();
    }
  }
  EXPECT_TRUE(cloud.log().empty());

  // A PNG named as a JPEG is read as the PNG it is.
  EXPECT_NE(desktop.ok("basemap_upload", upload_args(png, "PHOTO.JPEG")).find(R"("originalFilename":"PHOTO.jpg")"),
            std::string::npos);
  // A missing field is refused while the arguments are read, before the empty data is looked at.
  // Such an error is a plain string, not an object with a code.
  const auto missing = desktop.rejected("basemap_upload", R"({"args":{"dataBase64":"","source":"","language":"en"}})");
  EXPECT_EQ(missing, "invalid args `args` for command `basemap_upload`: missing field `filename`");
}

TEST_F(BaseMapCommands, TheListGathersEveryPageInOrder) {
  // A service that never says "last page": the walk gives up at its page limit. On the empty library its thousand
  // pages are quick.
  cloud.control("POST", "/_control/basemaps/set", {{"listMode", "repeat"}});
  EXPECT_EQ(desktop.rejected("basemaps_list", R"({"args":{"language":"en-US"}})").at("code"), "invalid_response");
  // Back to normal paging before seeding, or the next listing would run to the page limit as well.
  cloud.control("POST", "/_control/basemaps/set", {{"listMode", "normal"}});

  cloud.control("POST", "/_control/basemaps/seed", {{"count", 205}});
  const auto maps = nlohmann::json::parse(desktop.ok("basemaps_list", R"({"args":{"language":"en-US"}})"));
  ASSERT_EQ(maps.size(), 205u);
  // Index 204 is the 205th map, so the seeded order has survived the joining of the pages.
  EXPECT_EQ(maps[204].at("id"), "seed-0205");
  // One member fewer than the fourteen in the answer to an upload.
  EXPECT_EQ(maps[0].size(), 13u);
  // The inbox filter leaves out all the seeded maps. A null source is accepted, but inbox, which
  // the calls above simply omit, may not be null.
  EXPECT_EQ(desktop.ok("basemaps_list", R"({"args":{"inbox":true,"source":null,"language":"en-US"}})"), "[]");
  EXPECT_NE(desktop.rejected("basemaps_list", R"({"args":{"inbox":null,"language":"en-US"}})")
                .get<std::string>()
                .find("invalid type: null, expected a boolean"),
            std::string::npos);
}

TEST_F(BaseMapCommands, CachedPicturesAreAnsweredFromTheirFileUntilForced) {
  const std::string png = testing::encode_png(testing::photo_like(4, 4));
  // The id holds a slash and a dot to try the file name and the request path, and the content type
  // is not a picture's, yet the answers below must say image/png.
  cloud.control("POST", "/_control/basemaps/seed",
                {{"maps", {{{"id", "ab/c.d"}, {"bytesBase64", base64(png)}, {"contentType", "application/x"}}}}});
  const char* args = R"({"args":{"baseMapId":"ab/c.d","variant":"thumbnail","language":"en-US"}})";
  const std::string png_url = "data:image/png;base64," + base64(png);
  EXPECT_EQ(desktop.ok("basemap_cached_image", args),
            R"({"baseMapId":"ab/c.d","dataUrl":")" + png_url + R"(","mimeType":"image/png","cacheHit":false})");
  // The slash and the dot are dropped from the id, so ab/c.d becomes abcd and cannot name a
  // subfolder.
  EXPECT_TRUE(std::filesystem::exists(cache() / "abcd-thumbnail.png"));
  // Clears the request log but not the seeded map, which the forced refresh further down still
  // downloads.
  cloud.reset();
  EXPECT_EQ(desktop.ok("basemap_cached_image", args),
            R"({"baseMapId":"ab/c.d","dataUrl":")" + png_url + R"(","mimeType":"image/png","cacheHit":true})");
  EXPECT_TRUE(cloud.log().empty());  // no link asked for, nothing downloaded

  // A JPEG beside the PNG is found first; a forced refresh replaces only that one.
  write_cache("abcd-thumbnail.jpg", "");
  // The planted file is empty and still counts as a hit: its presence decides, and image/jpeg can
  // only come from its extension.
  EXPECT_EQ(desktop.ok("basemap_cached_image", args),
            R"({"baseMapId":"ab/c.d","dataUrl":"data:image/jpeg;base64,","mimeType":"image/jpeg","cacheHit":true})");
  const char* forced = R"({"args":{"baseMapId":"ab/c.d","variant":"thumbnail","force":true,"language":"en-US"}})";
  EXPECT_NE(desktop.ok("basemap_cached_image", forced).find(R"("cacheHit":false)"), std::string::npos);
  // The old JPEG has to go. It is found before the PNG, so it would hide the fresh download from
  // the next call without force.
  EXPECT_FALSE(std::filesystem::exists(cache() / "abcd-thumbnail.jpg"));
  EXPECT_TRUE(std::filesystem::exists(cache() / "abcd-thumbnail.png"));
  // No half-written file is ever left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(cache()))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();

  // A link without a url answers nulls and leaves the file alone.
  cloud.script(
      {{"method", "POST"}, {"path", "/basemaps/ab%2Fc.d/thumbnail-url"}, {"bodyJson", {{"baseMapId", "ab/c.d"}}}});
  // Asked with force, since otherwise the cached PNG would be answered and the scripted link never
  // requested.
  EXPECT_EQ(desktop.ok("basemap_cached_image", forced),
            R"({"baseMapId":"ab/c.d","dataUrl":null,"mimeType":null,"cacheHit":false})");
  EXPECT_TRUE(std::filesystem::exists(cache() / "abcd-thumbnail.png"));

  EXPECT_NE(desktop.rejected("basemap_cached_image", R"({"args":{"baseMapId":"x","variant":"big","language":"en"}})")
                .get<std::string>()
                .find("unknown variant `big`"),
            std::string::npos);
}

TEST_F(BaseMapCommands, DeletionClearsTheCachedPicturesOnlyWhenTheServiceConfirmed) {
  cloud.control("POST", "/_control/basemaps/seed",
                {{"maps", {{{"id", "used"}, {"referenceCount", 3}}, {{"id", "other"}}}}});
  // Two variants with two extensions for one id, so that clearing a single file name is not
  // enough, and a file of another id that must survive.
  for (const char* name : {"used-original.jpg", "used-thumbnail.webp", "other-original.jpg"}) write_cache(name, "x");
  const auto exists = [&](const char* name) { return std::filesystem::exists(cache() / name); };

  // Without confirm the service refuses a map still in use, and its count of references reaches
  // the page in details.
  const auto in_use = desktop.rejected("basemap_delete", R"({"args":{"baseMapId":"used","language":"en-US"}})");
  EXPECT_EQ(in_use.at("code"), "basemap_in_use");
  EXPECT_EQ(in_use.at("details"), (nlohmann::json{{"referenceCount", 3}}));
  EXPECT_EQ(in_use.at("status"), 409);
  EXPECT_TRUE(exists("used-original.jpg") && exists("used-thumbnail.webp"));

  // A successful reply that says deleted is false. The command passes it on as an answer, but the
  // flag decides about the cache, so the pictures stay.
  cloud.script(
      {{"method", "DELETE"}, {"path", "/basemaps/used"}, {"bodyJson", {{"deleted", false}, {"referenceCount", 3}}}});
  EXPECT_EQ(desktop.ok("basemap_delete", R"({"args":{"baseMapId":"used","confirm":true,"language":"en-US"}})"),
            R"({"deleted":false,"referenceCount":3})");
  EXPECT_TRUE(exists("used-original.jpg") && exists("used-thumbnail.webp"));

  // An empty body confirms nothing, so it is an error and the cache is kept. Each scripted reply
  // serves one request; the deletion after this one reaches the fake's own library.
  cloud.script({{"method", "DELETE"}, {"path", "/basemaps/used"}, {"body", ""}});
  EXPECT_EQ(desktop.rejected("basemap_delete", R"({"args":{"baseMapId":"used","confirm":true,"language":"en-US"}})")
                .at("code"),
            "invalid_response");
  EXPECT_TRUE(exists("used-original.jpg"));

  EXPECT_EQ(desktop.ok("basemap_delete", R"({"args":{"baseMapId":"used","confirm":true,"language":"en-US"}})"),
            R"({"deleted":true,"referenceCount":3})");
  // The confirmation travels as a query parameter.
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/basemaps/used?confirm=true");
  EXPECT_FALSE(exists("used-original.jpg"));
  EXPECT_FALSE(exists("used-thumbnail.webp"));
  EXPECT_TRUE(exists("other-original.jpg"));
}

TEST_F(BaseMapCommands, LinksAreAnsweredAsTheServiceGaveThem) {
  cloud.control("POST", "/_control/basemaps/seed", {{"maps", {{{"id", "m 1"}}}}});
  const auto download = nlohmann::json::parse(
      desktop.ok("basemap_download_url", R"({"args":{"baseMapId":"m 1","language":"en-US"}})"));
  EXPECT_EQ(download.at("baseMapId"), "m 1");
  EXPECT_EQ(download.size(), 3u);  // no thumbnail members when the service sent none
  // The arguments may also come as a list, read by position: first the id, then the language.
  const std::string thumbnail = desktop.ok("basemap_thumbnail_url", R"({"args":["m 1","en-US"]})");
  EXPECT_TRUE(thumbnail.ends_with(R"("expiresInSeconds":600,"thumbnailStatus":"ready"})")) << thumbnail;
  // The space in the id is percent-encoded as one path segment.
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/basemaps/m%201/thumbnail-url");
  EXPECT_EQ(desktop.rejected("basemap_download_url", R"({"args":{"baseMapId":"gone","language":"en-US"}})").at("code"),
            "not_found");
}

}  // namespace
}  // namespace tovix_lib::basemaps
