// Base-map records read from the service and written back, the presigned transfer and the endpoint calls, against
// the fake cloud service and its storage on a loopback port.

#include "tovix/core/api/basemaps.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/api/signing.hpp"
#include "tovix/core/testing/cloud_client.hpp"
#include "tovix/core/testing/loopback_listener.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api {
namespace {

using tovix::testing::header_of;

// ---- records ----

TEST(BaseMapRecords, ListPagesAreReadByTheRecordRules) {
  // Each element is wrapped into a list of one before it is read, so a record's fault has to come
  // up through the list; a fault that is set is text the error must contain.
  struct Case {
    const char* element;
    const char* fault;  // nullptr: readable
  };
  // 4294967295 is the largest value 32 unsigned bits hold and is read, while 4294967296 is one
  // past it and fails like a negative or a fraction. Unknown keys are passed over whatever they
  // hold; null for a plain string and a key given twice are errors.
  const Case cases[] = {
      {R"({"id":"m1"})", nullptr},
      {R"({"id":"m1","width":4294967295,"unknown":[1,{"x":null}]})", nullptr},
      {R"({"source":"desktop_file"})", "missing field `id`"},
      {R"({"id":"m1","status":null})", "invalid type: null, expected a string"},
      {R"({"id":"m1","width":4294967296})", "u32"},
      {R"({"id":"m1","width":-1})", "u32"},
      {R"({"id":"m1","width":1.5})", "u32"},
      {R"({"id":"m1","id":"m2"})", "duplicate field `id`"},
  };
  for (const Case& c : cases) {
    auto maps = json::from_text<std::vector<BaseMap>>(std::string("[") + c.element + "]");
    if (c.fault == nullptr) {
      EXPECT_TRUE(maps) << c.element;
    } else {
      // Asserted, not expected: the next line reads error(), which exists only when the reading
      // failed.
      ASSERT_FALSE(maps) << c.element;
      EXPECT_NE(maps.error().to_string().find(c.fault), std::string::npos) << maps.error().to_string();
    }
  }
}

TEST(BaseMapRecords, WrittenInDeclaredOrderWithNullsAndOnlyKnownKeys) {
  auto detail = ApiClient::read_answer<BaseMapDetail>(
      R"({"downloadUrl":"https://s/x","zzz":1,"width":1080,"id":"m1","thumbnailUrl":null,"height":2400})");
  ASSERT_TRUE(detail);
  // The keys come out in declared order, not in the order read, and zzz is dropped. What the
  // answer left out is written too: strings as "", sizeBytes as 0 and the optional fields as null.
  EXPECT_EQ(json::to_text(*detail),
            R"({"id":"m1","source":"","originalFilename":"","contentType":"","sizeBytes":0,"width":1080,)"
            R"("height":2400,"sha256":"","status":"","thumbnailStatus":"","thumbnailUrl":null,"createdAt":null,)"
            R"("updatedAt":null,"downloadUrl":"https://s/x"})");
  // Seen as a BaseMap, the same object is written by the shorter record, without the key that only
  // the detail has.
  const BaseMap& map = *detail;
  EXPECT_EQ(json::to_text(map).find("downloadUrl"), std::string::npos);

  struct LinkCase {
    const char* reply;
    const char* written;
  };
  // Whitespace around the object is accepted. The first three keys are written even when the
  // answer lacks them, while the two thumbnail keys are left out when absent or null.
  const LinkCase links[] = {
      {" {} \n", R"({"baseMapId":"","url":null,"expiresInSeconds":0})"},
      {R"({"baseMapId":"m1","url":"u","expiresInSeconds":600,"thumbnailStatus":"pending"})",
       R"({"baseMapId":"m1","url":"u","expiresInSeconds":600,"thumbnailStatus":"pending"})"},
      {R"({"thumbnailError":"e","thumbnailStatus":null})",
       R"({"baseMapId":"","url":null,"expiresInSeconds":0,"thumbnailError":"e"})"},
  };
  for (const LinkCase& c : links) {
    auto link = read_presigned_url(c.reply);
    ASSERT_TRUE(link) << c.reply;
    EXPECT_EQ(json::to_text(*link), c.written);
  }
  // Text after a complete object spoils the whole answer; the part that could be read is not
  // handed out.
  auto trailing = read_presigned_url(R"({"url":"u"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().code, "invalid_response");
  // The fault lies in the text alone, so there is no HTTP status to report.
  EXPECT_FALSE(trailing.error().status);

  // An empty object is a readable answer made of defaults; an empty text is no JSON at all and is
  // an error.
  EXPECT_EQ(json::to_text(ApiClient::read_answer<DeleteResult>("{}").value()),
            R"({"deleted":false,"referenceCount":0})");
  EXPECT_EQ(ApiClient::read_answer<DeleteResult>("").error().code, "invalid_response");
}

TEST(UploadDescriptors, HeadersComeInByteOrderAndTheDefaultsFillIn) {
  // Header names that differ only in case stay apart, and a name given twice keeps its last value,
  // here "4" for b. Byte order puts B (0x42) before a (0x61).
  auto descriptor = json::from_text<UploadDescriptor>(
      R"({"url":"https://s/u","headers":{"b":"1","B":"2","a":"3","b":"4"}})");
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->method, "PUT");
  const HeaderList list = std::move(*descriptor).header_list();
  EXPECT_EQ(list, (HeaderList{{"B", "2"}, {"a", "3"}, {"b", "4"}}));
  // header_list() is called on an rvalue and takes the headers out, so the descriptor is left
  // without them.
  EXPECT_TRUE(descriptor->headers.empty());

  // The array form fills the fields by position, url and then method; the headers missing at the
  // end become an empty list.
  auto array = json::from_text<UploadDescriptor>(R"(["https://s/u","POST"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->method, "POST");
  EXPECT_TRUE(array->headers.empty());
  // The url is required, a header's value must be a string, and a field of the record itself may
  // not come twice, unlike a name within headers.
  EXPECT_FALSE(json::from_text<UploadDescriptor>(R"({"method":"PUT"})"));
  EXPECT_FALSE(json::from_text<UploadDescriptor>(R"({"url":"u","headers":{"a":1}})"));
  EXPECT_FALSE(json::from_text<UploadDescriptor>(R"({"url":"u","url":"v"})"));
}

// ---- presigned transfer ----

class Storage : public testing::OnFakeCloud {
 protected:
  // The keys of body are merged over the script, so a case chooses between a literal body and a
  // bodyFill length, or gives neither.
  void answer(const std::string& path, int status, const nlohmann::json& body) {
    nlohmann::json script{{"method", "PUT"}, {"path", path}, {"status", status}};
    script.update(body);
    cloud.script(script);
  }
};

TEST_F(Storage, FailedTransfersCarryTheStatusAndTheBodyCutToTwoHundredBytes) {
  struct Case {
    int status;
    nlohmann::json body;
    std::string message;
  };
  const std::string accent = "\xE2\x82\xAC";  // one three-byte character at bytes 199 to 201
  // The ellipsis marks a real cut only: 500 bytes become 200 and the mark, exactly 200 stay as
  // they are. In the last case 198 letters and a three-byte character make 201 bytes; a cut at 200
  // would split the character, so it goes as a whole and 198 letters remain.
  const Case cases[] = {
      {403, {{"bodyFill", 500}}, std::string(200, 'a') + "\u2026"},
      {404, {{"body", ""}}, ""},
      {400, {{"bodyFill", 200}}, std::string(200, 'a')},
      {409, {{"body", std::string(198, 'b') + accent}}, std::string(198, 'b') + "\u2026"},
  };
  for (const Case& c : cases) {
    answer("/files/up", c.status, c.body);
    auto sent = put_presigned(client->agent(), "PUT", cloud.origin() + "/files/up?sig=1", {{"X-A", "1"}}, "bytes");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, "basemap_upload_failed");
    EXPECT_EQ(sent.error().status, c.status);
    EXPECT_EQ(sent.error().message, c.message);
  }
  answer("/files/up", 204, nlohmann::json::object());
  EXPECT_TRUE(put_presigned(client->agent(), "PUT", cloud.origin() + "/files/up", {}, "bytes"));
}

TEST_F(Storage, ARefusedConnectionHasNoStatus) {
  std::uint16_t port = 0;
  ::close(testing::listen_loopback(port));  // closed again: nobody answers on that port
  auto sent = put_presigned(client->agent(), "PUT", "http://127.0.0.1:" + std::to_string(port) + "/u", {}, "bytes");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, "basemap_upload_failed");
  // No HTTP answer came back, so the status stays unset and only the message tells what happened.
  EXPECT_FALSE(sent.error().status);
  EXPECT_TRUE(sent.error().message && !sent.error().message->empty());
}

// ---- the upload's exchanges and the list ----

class Library : public testing::OnFakeCloud {
 protected:
  // A signed call without credentials ends in missing_signing_secret, so each test begins with a
  // session. Its creation is also the first entry of the cloud log, which the tests that count
  // requests must allow for.
  void SetUp() override { ASSERT_TRUE(client->create_anonymous_session("en-US")); }
  // Transfers to storage are kept apart from cloud.log(), which holds the API requests only.
  nlohmann::json storage_log() { return cloud.control("GET", "/_control/basemaps", nullptr).at("storage"); }
  // The content is 17 bytes long, the size the upload's request bodies must name.
  PreparedUpload upload() { return {"not really a jpeg", 1080, 2400, "shot.jpg", "desktop_drag"}; }
};

TEST_F(Library, AnUploadSendsTheListedHeadersWithTheJpegTypeAndCompletesWithTheDigest) {
  auto detail = send_basemap_upload(*client, upload(), "zh-CN");
  ASSERT_TRUE(detail) << detail.error().code << " " << detail.error().message.value_or("");
  const std::string digest = signing::sha256_hex("not really a jpeg");
  EXPECT_EQ(detail->sha256, digest);
  EXPECT_EQ(detail->original_filename, "shot.jpg");
  EXPECT_EQ(detail->width, 1080u);
  EXPECT_TRUE(detail->download_url);

  const auto requests = cloud.log();
  ASSERT_EQ(requests.size(), 3u);  // the anonymous session, the upload session and the completion
  // The body is compared as text, so the order of its keys counts as well as their values.
  EXPECT_EQ(requests[1].at("body"),
            R"({"source":"desktop_drag","originalFilename":"shot.jpg","contentType":"image/jpeg",)"
            R"("sizeBytes":17,"width":1080,"height":2400,"sha256":")" +
                digest + R"("})");
  EXPECT_FALSE(header_of(requests[1], "X-Tovix-Signature").empty());
  EXPECT_TRUE(requests[2].at("target").get<std::string>().ends_with("/complete"));
  EXPECT_EQ(requests[2].at("body"), R"({"actualSizeBytes":17,"sha256":")" + digest + R"("})");
  for (const auto& request : requests) EXPECT_TRUE(request.at("problems").empty()) << request.dump();

  const auto put = storage_log().at(0);
  EXPECT_EQ(put.at("problems"), nlohmann::json::array()) << put.dump();
  // The descriptor's own spelling of the name, with the JPEG type.
  EXPECT_EQ(header_of(put, "content-type"), "image/jpeg");
  // Starts as true so that the check fails unless header_of clears it; an empty return value alone
  // would not tell a missing header from an empty one. The session's token belongs to the API and
  // must not reach storage.
  bool present = true;
  header_of(put, "Authorization", &present);
  EXPECT_FALSE(present);
}

TEST_F(Library, ADescriptorWithoutAContentTypeGetsOneLastAndAStorageRefusalStopsTheUpload) {
  // Given as x-b before X-A, to be sent in byte order: X is 0x58 and x is 0x78.
  cloud.control("POST", "/_control/basemaps/set", {{"uploadHeaders", {{"x-b", "2"}, {"X-A", "1"}}}});
  ASSERT_TRUE(send_basemap_upload(*client, upload(), "en-US"));
  const auto headers = storage_log().at(0).at("headers");
  std::vector<std::string> names;
  // The transfer carries headers of the HTTP layer as well; only the three in question are
  // compared, in the order they were sent.
  for (const auto& header : headers) {
    const std::string name = header.at(0);
    if (name == "X-A" || name == "x-b" || name == "Content-Type") names.push_back(name);
  }
  // Content-Type would sort first by its bytes. It stands last because it is appended after the
  // descriptor's own headers.
  EXPECT_EQ(names, (std::vector<std::string>{"X-A", "x-b", "Content-Type"}));

  // A refusal of storage ends the upload with its status; the session is not completed.
  cloud.control("POST", "/_control/basemaps/set", {{"refuseUploads", true}});
  const auto before = cloud.log().size();
  auto refused = send_basemap_upload(*client, upload(), "en-US");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "basemap_upload_failed");
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_TRUE(refused.error().message->starts_with("<Error><Code>SignatureDoesNotMatch"));
  // The refused PUT shows up in the storage log, so one more entry here proves that no completion
  // followed.
  EXPECT_EQ(cloud.log().size(), before + 1);  // the session only
}

TEST_F(Library, TheListWalksEveryPageAndStopsAServiceThatNeverEnds) {
  cloud.control("POST", "/_control/basemaps/seed", {{"count", 230}});
  cloud.control("POST", "/_control/basemaps/seed", {{"count", 20}, {"source", "guide generated/ü"}});
  // Empties the request log but leaves the seeded maps, so the entries below are the list's own.
  cloud.reset();
  auto all = list_basemaps(*client, false, std::nullopt, "en-US");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 250u);
  EXPECT_EQ(all->front().id, "seed-0001");
  EXPECT_EQ(all->back().id, "seed-0250");
  auto log = cloud.log();
  // 250 maps at 100 a page make pages of 100, 100 and 50, and no fourth page is asked for.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].at("target"), "/api/v1/basemaps?pageSize=100&page=1");
  EXPECT_EQ(log[2].at("target"), "/api/v1/basemaps?pageSize=100&page=3");

  auto guides = list_basemaps(*client, true, std::string("guide generated/ü"), "en-US");
  ASSERT_TRUE(guides);
  EXPECT_EQ(guides->size(), 0u);  // the inbox holds phone uploads only
  // The space becomes %20, the slash %2F, and ü its two UTF-8 bytes, %C3%BC. The inbox parameter
  // appears only when it is asked for; the first listing's targets have none.
  EXPECT_EQ(cloud.log().back().at("target"),
            "/api/v1/basemaps?pageSize=100&page=1&inbox=true&source=guide%20generated%2F%C3%BC");
  auto source = list_basemaps(*client, false, std::string("guide generated/ü"), "en-US");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->size(), 20u);

  // A listing that comes to no end gives an error, not the maps gathered so far.
  for (const char* mode : {"repeat", "endless"}) {
    cloud.control("POST", "/_control/basemaps/set", {{"listMode", mode}});
    auto endless = list_basemaps(*client, false, std::nullopt, "en-US", 20);
    ASSERT_FALSE(endless) << mode;
    EXPECT_EQ(endless.error().code, "invalid_response");
  }
}

TEST_F(Library, DeletionAndLinksPutTheIdIntoOneEncodedSegment) {
  // Left as it is, the slash in this id would begin another path segment and the question mark the
  // query.
  cloud.control("POST", "/_control/basemaps/seed",
                {{"maps", {{{"id", "a/b?c"}, {"referenceCount", 2}}, {{"id", "plain"}}}}});
  auto link = basemap_thumbnail_url(*client, "a/b?c", "en-US");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->base_map_id, "a/b?c");
  EXPECT_EQ(link->thumbnail_status, "ready");
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/basemaps/a%2Fb%3Fc/thumbnail-url");
  EXPECT_FALSE(header_of(cloud.log().back(), "X-Tovix-Signature").empty());

  auto in_use = delete_basemap(*client, "a/b?c", false, "en-US");
  // Two references block a deletion that is not confirmed. The count reaches the caller in the
  // error's details, and the map stays, as the confirmed deletion below still finds it.
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().code, "basemap_in_use");
  EXPECT_EQ(in_use.error().details, (nlohmann::json{{"referenceCount", 2}}));
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/basemaps/a%2Fb%3Fc");

  auto confirmed = delete_basemap(*client, "a/b?c", true, "en-US");
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->deleted);
  EXPECT_EQ(confirmed->reference_count, 2u);
  // The confirm parameter is sent only when true; the target of the first attempt ends at the id.
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/basemaps/a%2Fb%3Fc?confirm=true");
}

TEST_F(Library, AnIdThatIsNoSegmentOfItsOwnSendsNothing) {
  // "/basemaps/.." is the API's root to a server that resolves dot segments, encoded or not, and "/basemaps/" the
  // list: no map is named so, and nothing goes out.
  const std::size_t sent = cloud.log().size();
  for (const char* id : {"..", ".", ""}) {
    // Both calls are made while the list is built, before the first check runs.
    for (auto answer : {basemap_download_url(*client, id, "en-US"), basemap_thumbnail_url(*client, id, "en-US")}) {
      ASSERT_FALSE(answer) << id;
      EXPECT_EQ(answer.error().code, "not_found") << id;
    }
    auto deleted = delete_basemap(*client, id, true, "en-US");
    ASSERT_FALSE(deleted) << id;
    EXPECT_EQ(deleted.error().code, "not_found") << id;
  }
  // The service could answer not_found as well; the unchanged count shows that the error was made
  // without asking it.
  EXPECT_EQ(cloud.log().size(), sent);
}

}  // namespace
}  // namespace tovix::api
