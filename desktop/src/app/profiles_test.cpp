// The profile library and template catalogue commands through the page's socket and the dispatcher, against the
// fake cloud service on a loopback port (which checks every request's headers, token, signature, query and body).

#include "account/profiles.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/cloud_desktop.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib {
namespace {

using tovix::testing::header_of;

const char* const kLanguage = R"({"args":{"language":"en-US"}})";

// A document as the editor might send it: members in no particular order, members this program does not know at
// both levels, optional members given as null, numbers with a fraction or an exponent, escapes and Chinese.
const char* const kPageDocument =
    R"({"scenes":[{"zeta":{"b":1,"a":[true,null]},"mappings":[{"z":1,"y":2.0,"x":1e3,"w":"中文\u0001"}],)"
    R"("id":"s1","defaultBaseMapId":null,"name":"Main","baseMapIds":["bm1"]}],)"
    R"("globalSettings":{"sensitivity":1.5,"aim":{"y":1,"x":2}},"profileId":null,"name":"My \"profile\"",)"
    R"("channels":["keyboard","mouse"],"aaa":"first","minClientVersion":"0.10.0"})";
// The same document as it is written to the service and back to the page.
const char* const kWrittenDocument =
    R"({"schemaVersion":"1.0","minClientVersion":"0.10.0","name":"My \"profile\"","channels":["keyboard","mouse"],)"
    R"("scenes":[{"id":"s1","name":"Main","baseMapIds":["bm1"],"mappings":[{"w":"中文\u0001","x":1000.0,"y":2.0,)"
    R"("z":1}],"zeta":{"a":[true,null],"b":1}}],"aaa":"first","globalSettings":{"aim":{"x":2,"y":1},)"
    R"("sensitivity":1.5}})";

// Holds a slash, a space, a percent sign and Chinese, each of which must be encoded inside one
// path segment. The next constant is the expected form, with "/" as %2F, " " as %20, "%" as %25
// and three escaped bytes for each Chinese character.
const char* const kSpecialSlug = "starter/基础 100%";
const char* const kSpecialSlugSegment = "starter%2F%E5%9F%BA%E7%A1%80%20100%25";
const char* const kFilteredCategory = "action rpg/动作 50%";

// The document is pasted in as raw text, not parsed and dumped, so its member order and the
// spelling of its numbers reach the program as the test wrote them. Doubled braces are fmt's way
// of writing a single one.
std::string create_args(std::string_view document) {
  return fmt::format(R"({{"args":{{"config":{},"language":"en-US"}}}})", document);
}
// The id goes between quotes without escaping, so it must be text that JSON can hold as it stands;
// id_args is the one to use for other ids.
std::string save_args(std::string_view id, long long base_version, std::string_view document) {
  return fmt::format(R"({{"args":{{"profileId":"{}","baseVersion":{},"config":{},"language":"en-US"}}}})", id,
                     base_version, document);
}
std::string id_args(std::string_view id) {
  return fmt::format(R"({{"args":{{"profileId":{},"language":"en-US"}}}})", nlohmann::json(id).dump());
}

// Every test here starts with a session in place. The fake's log is shared by the whole test, so
// tests look at its last entry or take a count before a step and compare with it afterwards.
class Profiles : public testing::CloudCommands {
 protected:
  void SetUp() override { (void)ok("session_ensure", kLanguage); }

  nlohmann::json ok_json(std::string_view command, std::string_view payload) {
    return nlohmann::json::parse(ok(command, payload));
  }
  // The name is pasted into JSON unescaped, so it must hold no quote or backslash. The rest of the
  // document is left to its defaults.
  std::string create(std::string_view name) {
    return ok_json("profile_create", create_args(fmt::format(R"({{"name":"{}"}})", name))).at("id");
  }
  // The requests after the first `skip`: their targets, each checked clean by the fake.
  std::vector<std::string> targets_since(std::size_t skip) {
    std::vector<std::string> out;
    // One snapshot of the log serves the whole loop, so the bound and the entries belong together.
    const auto log = cloud.log();
    for (std::size_t i = skip; i < log.size(); ++i) {
      EXPECT_TRUE(log[i].at("problems").empty()) << log[i].dump();
      out.push_back(log[i].at("target"));
    }
    return out;
  }
  std::size_t requests() { return cloud.log().size(); }
};

// The comparisons are on exact text, so they cover member order and number spelling as well as
// content. Between the two documents a missing schemaVersion is filled in, members given as null
// are dropped, unknown members follow the known ones in sorted order, and 1e3 becomes 1000.0.
TEST_F(Profiles, ADocumentWithUnknownMembersMakesTheRoundTripUnchanged) {
  const std::string created = ok("profile_create", create_args(kPageDocument));
  const auto sent = cloud.log().back();
  EXPECT_EQ(sent.at("target"), "/api/v1/profiles");
  EXPECT_EQ(sent.at("status"), 201) << sent.dump();
  // The name, the channels and the schema version are repeated beside the document. The page sent
  // no schemaVersion, so the "1.0" at both places is the default.
  EXPECT_EQ(sent.at("body"), fmt::format(R"({{"name":"My \"profile\"","channels":["keyboard","mouse"],)"
                                         R"("configSchemaVersion":"1.0","configData":{}}})",
                                         kWrittenDocument));

  const std::string id = nlohmann::json::parse(created).at("id");
  // The two ids are made up for each run, so they are taken from the answer itself and put into
  // the expected text; everything else is fixed. minClientVersion appears both in the row and
  // inside the document.
  EXPECT_EQ(created, fmt::format(R"({{"id":"{}","name":"My \"profile\"","appName":"","packageName":"",)"
                                 R"("channels":["keyboard","mouse"],"status":"active","currentVersion":1,)"
                                 R"("currentVersionId":"{}","configSchemaVersion":"1.0","minClientVersion":"0.10.0",)"
                                 R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z",)"
                                 R"("configData":{}}})",
                                 id, nlohmann::json::parse(created).at("currentVersionId").get<std::string>(),
                                 kWrittenDocument));
  EXPECT_EQ(ok("profile_get", id_args(id)), created);

  // The document as it came back goes out again unchanged.
  const auto again = ok_json("profile_save", save_args(id, 1, kWrittenDocument));
  // Parsing and dumping both sides sorts their members, so this compares content alone; the order
  // was already checked on the create request.
  EXPECT_EQ(nlohmann::json::parse(cloud.log().back().at("body").get<std::string>()).at("configData").dump(),
            nlohmann::json::parse(kWrittenDocument).dump());
  EXPECT_EQ(again.at("currentVersion"), 2);

  // A bare document takes its defaults; a row has all twelve members, absent ones as null.
  const auto bare = ok_json("profile_create", create_args("{}"));
  EXPECT_EQ(bare.at("configData").dump(), R"({"channels":[],"name":"","scenes":[],"schemaVersion":"1.0"})");
  const std::string rows = ok("profiles_list", kLanguage);
  // The search begins at the row's id and stops at "createdAt", which leaves the time open.
  // minClientVersion is null in the row although the document above leaves the member out
  // altogether.
  EXPECT_NE(rows.find(fmt::format(R"({{"id":"{}","name":"","appName":"","packageName":"","channels":[],)"
                                  R"("status":"active","currentVersion":1,"currentVersionId":"{}",)"
                                  R"("configSchemaVersion":"1.0","minClientVersion":null,"createdAt":)",
                                  bare.at("id").get<std::string>(), bare.at("currentVersionId").get<std::string>())),
            std::string::npos)
      << rows;
  // Two creates make two rows; the save in between raised a version and added none.
  EXPECT_EQ(nlohmann::json::parse(rows).size(), 2u);
}

TEST_F(Profiles, AStaleSaveIsRefusedAsAVersionConflictAndTheReloadedVersionSaves) {
  const std::string id = create("Race");
  // The document carries a profileId of its own, which must not decide where the save goes.
  const char* const renamed = R"({"name":"Race 2","profileId":"another-id"})";
  EXPECT_EQ(ok_json("profile_save", save_args(id, 1, renamed)).at("currentVersion"), 2);
  // The ordered type keeps the members as they were sent, which lets the next line check that
  // baseVersion is the first of them; a plain json object would be sorted.
  const auto body = nlohmann::ordered_json::parse(cloud.log().back().at("body").get<std::string>());
  EXPECT_EQ(body.begin().key(), "baseVersion");
  EXPECT_EQ(body.at("baseVersion"), 1);
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/profiles/" + id);  // the argument's id, not the document's

  // A second editor still on version 1.
  const auto before = requests();
  // The profile is at version 2 by now, so a save based on 1 is stale. The service's message and
  // trace id are passed on, for the page to tell this from other failures by its code.
  EXPECT_EQ(rejected("profile_save", save_args(id, 1, renamed)).dump(),
            R"({"code":"version_conflict","developerMessage":"the profile is at version 2","status":409,)"
            R"("traceId":"fake-trace"})");
  EXPECT_EQ(requests(), before + 1);  // no retry

  const auto reloaded = ok_json("profile_get", id_args(id));
  EXPECT_EQ(reloaded.at("currentVersion"), 2);
  EXPECT_EQ(reloaded.at("name"), "Race 2");
  // Saving works again once the base is the version just read: base 2 is accepted and gives
  // version 3.
  EXPECT_EQ(ok_json("profile_save", save_args(id, 2, R"({"name":"Race 3"})")).at("currentVersion"), 3);
}

TEST_F(Profiles, TheServicesRefusalsReachThePageAsTheirCodes) {
  // One scripted answer and what the page must be told. A status of none means that the HTTP
  // exchange succeeded but its body could not be used, so the failure has no HTTP status to
  // report.
  struct Case {
    nlohmann::json answer;
    const char* code;
    std::optional<int> status;
  };
  // Without an error body the code follows from the status, as with 409 and 404; with one, the
  // service's own code is passed on. Among the 200 answers, 3.0 fails for not being an integer,
  // 4294967296 is one past the largest unsigned 32-bit number, and a member the record knows may
  // not come twice, as "name" does in the last case.
  const Case cases[] = {
      {{{"status", 409}}, "version_conflict", 409},
      {{{"status", 404}}, "not_found", 404},
      {{{"status", 413}, {"bodyJson", {{"error", {{"code", "profile_config_too_large"}, {"message", "big"}}}}}},
       "profile_config_too_large",
       413},
      {{{"status", 422}, {"bodyJson", {{"error", {{"code", "unsupported_mapping_type"}, {"message", "x"}}}}}},
       "unsupported_mapping_type",
       422},
      {{{"status", 500}, {"body", "oops"}}, "server_error", 500},
      {{{"status", 200}, {"body", "[]"}}, "invalid_response", std::nullopt},
      {{{"status", 200}, {"body", R"({"name":"x"})"}}, "invalid_response", std::nullopt},
      {{{"status", 200}, {"body", R"({"id":"x","configData":[]})"}}, "invalid_response", std::nullopt},
      {{{"status", 200}, {"body", R"({"id":"x","currentVersion":3.0})"}}, "invalid_response", std::nullopt},
      {{{"status", 200}, {"body", R"({"id":"x","currentVersion":4294967296})"}}, "invalid_response", std::nullopt},
      {{{"status", 200}, {"body", R"({"id":"x","configData":"doc"})"}}, "invalid_response", std::nullopt},
      {{{"status", 200}, {"body", R"({"id":"x","configData":{"name":"a","name":"b"}})"}},
       "invalid_response",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A copy is needed because the cases are const and the route is added to each answer here.
    auto answer = c.answer;
    answer["method"] = "PUT";
    answer["path"] = "/profiles/p1";
    cloud.script(answer);
    const auto error = rejected("profile_save", save_args("p1", 4, "{}"));
    EXPECT_EQ(error.at("code"), c.code) << answer.dump();
    // A default json value is null, so this also requires the error to carry a "status" member
    // when there is no status.
    EXPECT_EQ(error.at("status"), c.status ? nlohmann::json(*c.status) : nlohmann::json()) << answer.dump();
  }
  cloud.script({{"method", "GET"}, {"path", "/profiles/p1"}, {"body", R"({"id":"x","configData":{"scenes":[{}]}})"}});
  // Column 36 is the closing brace of the empty scene, the point at which the missing id is
  // noticed.
  EXPECT_EQ(rejected("profile_get", id_args("p1")).at("developerMessage"), "missing field `id` at line 1 column 36");

  // The least detail: every member written, none as null; a member the records do not name, given twice, keeps
  // its later value.
  cloud.script({{"method", "GET"}, {"path", "/profiles/p1"}, {"body", R"({"id":"x","configData":{"k":1,"k":[2]}})"}});
  EXPECT_EQ(ok("profile_get", id_args("p1")),
            R"({"id":"x","name":"","appName":"","packageName":"","channels":[],"status":"","currentVersion":null,)"
            R"("currentVersionId":null,"configSchemaVersion":"","minClientVersion":null,"createdAt":null,)"
            R"("updatedAt":null,"configData":{"schemaVersion":"1.0","name":"","channels":[],"scenes":[],"k":[2]}})");
  cloud.script({{"method", "GET"}, {"path", "/profiles/p1"}, {"body", R"({"id":"x","configData":null})"}});
  // A null document stays null and is not replaced by the default document, unlike an empty
  // object.
  EXPECT_TRUE(ok("profile_get", id_args("p1")).ends_with(R"("updatedAt":null,"configData":null})"));

  // A delete's answer is never read: any success is a deletion.
  for (const char* body : {"", "not json", R"({"deleted":true})"}) {
    cloud.script({{"method", "DELETE"}, {"path", "/profiles/p1"}, {"status", 200}, {"body", body}});
    EXPECT_EQ(ok("profile_delete", id_args("p1")), "null") << body;
  }
}

TEST_F(Profiles, TheLibraryIsListedDuplicatedDeletedAndFilledFromATemplate) {
  // The arguments may also come as an array in the record's order, so ["en-US"] means the same as
  // {"language":"en-US"}. With nothing created yet the list is an empty array, not null.
  EXPECT_EQ(ok("profiles_list", R"({"args":["en-US"]})"), "[]");
  const std::string first = create("One");
  const std::string second = create("Two");
  const auto copy = ok_json("profile_duplicate", id_args(first));
  EXPECT_EQ(copy.at("name"), "One (copy)");
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/profiles/" + first + "/duplicate");

  // The three arguments travel by different routes, as the checks below show: the slug in the
  // path, the name in the body and the language in the Accept-Language header.
  const auto imported = ok_json(
      "profile_template_import",
      fmt::format(R"({{"args":{{"slug":"{}","name":"Mine","language":"zh-CN"}}}})", kSpecialSlug));
  const auto import_request = cloud.log().back();
  EXPECT_EQ(import_request.at("target"), fmt::format("/api/v1/profile-templates/{}/import", kSpecialSlugSegment));
  EXPECT_EQ(import_request.at("body"), R"({"name":"Mine"})");
  EXPECT_EQ(header_of(import_request, "Accept-Language"), "zh-CN");
  EXPECT_EQ(imported.at("name"), "Mine");
  // The text "1.0" shows that a whole number written with a fraction is not turned into the
  // integer 1 on its way through.
  EXPECT_EQ(imported.at("configData").at("globalSettings").dump(), R"({"mouseSensitivity":1.0})");
  EXPECT_EQ(imported.at("configData").at("scenes").at(0).at("guideAsset"), "cover");

  // Asks for the list anew on each call, so the same helper shows the library before and after the
  // deletion.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& row : ok_json("profiles_list", kLanguage)) out.push_back(row.at("name"));
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two", "One (copy)", "Mine"}));
  EXPECT_EQ(ok("profile_delete", id_args(second)), "null");
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "One (copy)", "Mine"}));
  const auto gone = rejected("profile_get", id_args(second));
  EXPECT_EQ(gone.at("code"), "not_found");
  EXPECT_EQ(gone.at("status"), 404);
  // Goes through the whole log, including requests whose answers were not looked at above.
  for (const auto& request : cloud.log()) EXPECT_TRUE(request.at("problems").empty()) << request.dump();
}

TEST_F(Profiles, AnIdOrSlugStaysOneEncodedPathSegment) {
  // Left as they are, "/" would add a segment, "?" would begin the query and "#" a fragment, and
  // "%d" would look like a broken escape. The two dots at the end are harmless inside a longer
  // segment and stay unencoded.
  const std::string id = "a/b?c%d 中#..";
  const std::string segment = "a%2Fb%3Fc%25d%20%E4%B8%AD%23..";
  const auto skip = requests();
  EXPECT_EQ(rejected("profile_get", id_args(id)).at("code"), "not_found");
  EXPECT_EQ(rejected("profile_duplicate", id_args(id)).at("code"), "not_found");
  EXPECT_EQ(rejected("profile_delete", id_args(id)).at("code"), "not_found");
  // The "/duplicate" after the id keeps its slash, since encoding applies to the id alone and not
  // to the finished path.
  EXPECT_EQ(targets_since(skip),
            (std::vector<std::string>{"/api/v1/profiles/" + segment, "/api/v1/profiles/" + segment + "/duplicate",
                                      "/api/v1/profiles/" + segment}));

  // A dot segment would leave its place (a server resolves "/profiles/.." to the API's root, "%2E%2E" too), so
  // it is refused before any request: no profile or template is named so.
  const auto before = requests();
  for (const char* dots : {".", ".."}) {
    const auto error = rejected("profile_save", save_args(dots, 1, "{}"));
    EXPECT_EQ(error.at("code"), "not_found");
    // No HTTP answer exists for a call refused beforehand, so the status is null here, while a
    // not_found from the service carries 404.
    EXPECT_TRUE(error.at("status").is_null());
    EXPECT_EQ(rejected("profile_template_import", fmt::format(R"({{"args":["{}","n","en"]}})", dots)).at("code"),
              "not_found");
  }
  EXPECT_EQ(requests(), before);

  const auto detail = ok_json("profile_template_get", fmt::format(R"({{"args":["{}","en-US"]}})", kSpecialSlug));
  EXPECT_EQ(cloud.log().back().at("target"), fmt::format("/api/v1/profile-templates/{}", kSpecialSlugSegment));
  // The service found the template by its decoded name, so encoding and decoding cancel out.
  EXPECT_EQ(detail.at("slug"), kSpecialSlug);
}

TEST_F(Profiles, ListedProfilePathsAreSignedAndTheServiceChecksTheSignatures) {
  // The list holds patterns, with {profileId} and {slug} standing for one segment. Setting it on
  // the fake is not enough: the client learns of it through the bootstrap call that follows, which
  // is why `skip` is taken after that call.
  cloud.set({{"signatureList", {"/profiles", "/profiles/{profileId}", "/profile-templates/{slug}/import"}}});
  (void)ok("session_bootstrap", kLanguage);  // the service's list widens the client's
  const auto skip = requests();
  const std::string id = create("Signed");
  EXPECT_EQ(ok_json("profile_save", save_args(id, 1, R"({"name":"Signed 2"})")).at("currentVersion"), 2);
  (void)ok("profiles_list", kLanguage);
  (void)ok("profile_template_import", R"({"args":["tpl-002","T","en-US"]})");
  const auto log = cloud.log();
  // Create, save, list and import make one request each, the list because a single profile fits on
  // one page. This has to be an assertion, as the loop below relies on those entries.
  ASSERT_EQ(log.size(), skip + 4);
  for (std::size_t i = skip; i < log.size(); ++i) {
    // This only shows that a signature was sent; whether it is right is the fake's finding,
    // reported through "problems" below.
    EXPECT_FALSE(header_of(log[i], "X-Tovix-Signature").empty()) << log[i].at("target");
    EXPECT_TRUE(header_of(log[i], "Authorization").starts_with("Anonymous ")) << log[i].at("target");
    EXPECT_TRUE(log[i].at("problems").empty()) << log[i].dump();
  }
}

TEST_F(Profiles, TheCatalogueIsReadInThreePagesWithItsFiltersEncoded) {
  const auto skip = requests();
  const std::string all = ok("profile_templates_list", kLanguage);
  const auto all_rows = nlohmann::json::parse(all);
  // 260 templates at 100 a page take three requests, which return 100, 100 and 60 rows.
  ASSERT_EQ(all_rows.size(), 260u);
  EXPECT_EQ(all_rows.back().at("slug"), "tpl-260");
  EXPECT_EQ(targets_since(skip), (std::vector<std::string>{"/api/v1/profile-templates?pageSize=100&page=1",
                                                           "/api/v1/profile-templates?pageSize=100&page=2",
                                                           "/api/v1/profile-templates?pageSize=100&page=3"}));
  // Every member in its order, absent values as null, members the client does not know left out.
  EXPECT_TRUE(all.starts_with(fmt::format(
      R"([{{"slug":"{}","title":"Template 1 模板","subtitle":"","category":"{}","locale":"zh-CN","tags":["tag1"],)"
      R"("channels":["keyboard","mouse"],"minClientVersion":null,"coverThumbnailUrl":)"
      R"("{}/files/templates/covers/1.png","assetCount":2,"sortOrder":1,"updatedAt":"2026-01-01T00:00:00Z"}},)",
      kSpecialSlug, kFilteredCategory, cloud.origin())))
      << all.substr(0, 400);

  // All four filters, given in another order, each needing encoding but the locale and channel.
  const auto filtered_skip = requests();
  // The filters are given as q, channel, locale, category, but are expected in the query as
  // category, locale, channel, q: the order of the address does not depend on the order in the
  // page's object.
  const auto filtered = ok_json(
      "profile_templates_list",
      fmt::format(R"({{"args":{{"filters":{{"q":"模板","channel":"keyboard","locale":"zh-CN","category":"{}"}},)"
                  R"("language":"zh-CN"}}}})",
                  kFilteredCategory));
  const std::string query = "&category=action%20rpg%2F%E5%8A%A8%E4%BD%9C%2050%25&locale=zh-CN&channel=keyboard"
                            "&q=%E6%A8%A1%E6%9D%BF";
  std::vector<std::string> expected;
  // The filters have to be repeated on every page, or later pages would bring rows from the
  // unfiltered catalogue.
  for (int page = 1; page <= 3; ++page)
    expected.push_back(fmt::format("/api/v1/profile-templates?pageSize=100&page={}{}", page, query));
  EXPECT_EQ(targets_since(filtered_skip), expected);
  // The 23 tenths from 10 to 230 are missing, and 230 - 23 = 207 rows still need three pages of
  // 100, 100 and 7.
  ASSERT_EQ(filtered.size(), 207u);  // templates 1 to 230 but every tenth, in the service's order
  EXPECT_EQ(filtered.at(0).at("slug"), kSpecialSlug);
  // Index 8 is number 9 and index 9 is number 11, which shows the gap at 10; the last row is 229
  // because 230 is itself a tenth.
  EXPECT_EQ(filtered.at(8).at("slug"), "tpl-009");
  EXPECT_EQ(filtered.at(9).at("slug"), "tpl-011");
  EXPECT_EQ(filtered.back().at("slug"), "tpl-229");

  // A null filter is no filter; an empty one is sent with an empty value.
  (void)ok("profile_templates_list", R"({"args":{"language":"en-US","filters":{"category":null,"q":"","x":1}}})");
  // The unknown filter "x" is dropped without an error. The last request is again for page 3, so
  // the empty q did not narrow the catalogue.
  EXPECT_EQ(cloud.log().back().at("target"), "/api/v1/profile-templates?pageSize=100&page=3&q=");
}

TEST_F(Profiles, ATemplateIsReadWholeWithItsAssetsAndPreview) {
  // The fake serves the pictures itself, on its own address.
  const std::string pictures = cloud.origin() + "/files/templates";
  // Compared as exact text. The preview is a document like a profile's, so 50.0 keeps its fraction
  // and the scene's extra member guideAsset follows the known ones. The second asset has no
  // pictures, and its two addresses are written as null instead of being left out.
  EXPECT_EQ(ok("profile_template_get", R"({"args":{"slug":"tpl-004","language":"en-US"}})"),
            R"({"slug":"tpl-004","title":"Template 4 模板","subtitle":"even","category":"action rpg/动作 50%",)"
            R"("locale":"zh-CN","tags":["tag4"],"channels":["keyboard","mouse"],"minClientVersion":"0.9.0",)"
            R"("coverThumbnailUrl":")" +
                pictures +
                R"(/covers/4.png","assetCount":2,"sortOrder":4,)"
                R"("updatedAt":"2026-01-01T00:00:00Z","description":"The seeded template number 4.",)"
                R"("configSchemaVersion":"1.0","previewConfigData":{"schemaVersion":"1.0","name":"Template 4",)"
                R"("channels":["keyboard","mouse"],"scenes":[{"id":"scene-4","name":"Main","baseMapIds":[],"mappings":)"
                R"([{"key":"KeyF","position":{"x":50.0,"y":62.5},"type":"tap"}],"guideAsset":"cover"}],)"
                R"("globalSettings":{"mouseSensitivity":1.0}},"assets":[{"assetKey":"cover","contentType":"image/png",)"
                R"("width":1920,"height":1080,"thumbnailUrl":")" +
                pictures +
                R"(/t/4.png","originalUrl":)"
                R"(")" +
                pictures +
                R"(/o/4.png"},{"assetKey":"guide","contentType":"image/png","width":640,)"
                R"("height":360,"thumbnailUrl":null,"originalUrl":null}]})");

  struct Case {
    const char* body;
    const char* message;
  };
  // The column tells where reading stopped: 41 is the closing brace of the second, empty asset,
  // and 34 is the last digit of 2147483648, one more than the largest signed 32-bit number. An
  // explicit null for assets is refused, although leaving the member out is allowed.
  const Case broken[] = {
      {R"({"slug":"s","assets":[{"assetKey":"a"},{}]})", "missing field `assetKey` at line 1 column 41"},
      {R"({"slug":"s","previewConfigData":{"scenes":[{"name":"n"}]}})", "missing field `id` at line 1 column 55"},
      {R"({"slug":"s","sortOrder":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 34"},
      {R"({"slug":"s","assets":null})", "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"title":"t"})", "missing field `slug` at line 1 column 13"},
  };
  for (const Case& c : broken) {
    cloud.script({{"method", "GET"}, {"path", "/profile-templates/s"}, {"body", c.body}});
    const auto error = rejected("profile_template_get", R"({"args":["s","en-US"]})");
    EXPECT_EQ(error.at("code"), "invalid_response") << c.body;
    EXPECT_EQ(error.at("developerMessage"), c.message) << c.body;
  }
  cloud.script(
      {{"method", "GET"}, {"path", "/profile-templates/s"}, {"body", R"({"slug":"s","previewConfigData":null})"}});
  const auto bare = ok_json("profile_template_get", R"({"args":["s","en-US"]})");
  EXPECT_TRUE(bare.at("previewConfigData").is_null());
  // With assets left out the page still gets an empty array, so it can loop over it without a
  // test.
  EXPECT_EQ(bare.at("assets"), nlohmann::json::array());
}

TEST_F(Profiles, AFailingLaterPageGivesAnErrorNeverAPartialList) {
  // The script is bound to the query of page 2, so page 1 is answered from the fake's own
  // catalogue and the failure arrives when 100 rows have already been read.
  cloud.script({{"method", "GET"},
                {"path", "/profile-templates"},
                {"query", "pageSize=100&page=2"},
                {"status", 500},
                {"body", "page store down"}});
  const auto templates = rejected("profile_templates_list", kLanguage);
  // The body is plain text and not an error object, so it becomes the message as it stands and
  // there is no trace id to pass on.
  EXPECT_EQ(templates.dump(),
            R"({"code":"server_error","developerMessage":"page store down","status":500,"traceId":null})");

  const std::string row = R"({"id":"p1","name":"First"})";
  cloud.script({{"method", "GET"},
                {"path", "/profiles"},
                {"query", "pageSize=100&page=1"},
                {"body", fmt::format(R"({{"next":"more","results":[{}]}})", row)}});
  // The second page is complete JSON followed by a stray word. The object ends at column 37 and
  // the space after it is skipped, so the "t" at column 39 is what gets reported, and the good
  // first page is dropped with it.
  cloud.script({{"method", "GET"},
                {"path", "/profiles"},
                {"query", "pageSize=100&page=2"},
                {"body", R"({"next":null,"results":[{"id":"p2"}]} trailing)"}});
  const auto profiles = rejected("profiles_list", kLanguage);
  EXPECT_EQ(profiles.at("code"), "invalid_response");
  EXPECT_EQ(profiles.at("developerMessage"), "trailing characters at line 1 column 39");
}

TEST_F(Profiles, AMarkerThatStaysTheSameFromPageToPageStillMeansMore) {
  // Only the presence of `next` counts: a service that sends "" (or any one text) on every page lists normally.
  for (const char* marker : {R"("")", R"("more")"}) {
    // Pages 1 and 2 carry the same marker. Code that took a repeated marker for the end, or an
    // empty one for none, would stop before page 3.
    for (int page = 1; page <= 2; ++page) {
      cloud.script({{"method", "GET"},
                    {"path", "/profiles"},
                    {"query", fmt::format("pageSize=100&page={}", page)},
                    {"body", fmt::format(R"({{"next":{},"results":[{{"id":"p{}"}}]}})", marker, page)}});
    }
    // Leaving `next` out is what ends the list; the query shows that pages are asked for by number
    // and the marker is not sent back.
    cloud.script({{"method", "GET"},
                  {"path", "/profiles"},
                  {"query", "pageSize=100&page=3"},
                  {"body", R"({"results":[{"id":"p3"}]})"}});
    const auto before = requests();
    const auto rows = ok_json("profiles_list", kLanguage);
    ASSERT_EQ(rows.size(), 3u) << marker << rows.dump();
    EXPECT_EQ(rows.at(1).at("id"), "p2") << marker;
    EXPECT_EQ(rows.at(2).at("id"), "p3") << marker;
    // Three requests for three pages: none is repeated, and none is made after the page without a
    // marker.
    EXPECT_EQ(requests(), before + 3) << marker;
  }
}

TEST_F(Profiles, ADocumentNestedPastTheReadersLimitIsRefusedWithoutARequest) {
  // Builds arrays nested `depth` deep, so 2 gives [[]].
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deep_document = [&](std::size_t depth) {
    return fmt::format(R"({{"scenes":[{{"id":"s","mappings":[{}]}}]}})", nested(depth));
  };
  // The call's arguments nest six levels above a mapping; the deepest the reader takes comes back whole.
  const std::size_t deepest = tovix::json::max_depth - 6;
  // The six levels are the payload, args, config, the scenes array, the scene and the mappings
  // array. The value built here starts below them and uses up exactly the rest of the limit.
  const auto kept = ok_json("profile_create", create_args(deep_document(deepest)));
  EXPECT_EQ(kept.at("configData").at("scenes").at(0).at("mappings").at(0).dump(), nested(deepest));

  const auto before = requests();
  // The first depth is one level too many and pins the limit exactly; the second is far beyond it
  // and must give the same orderly refusal, not exhaust the stack.
  for (std::size_t depth : {deepest + 1, std::size_t{100'000}}) {
    // The raw reply is compared because the request fails as a whole while it is being read,
    // before a command could answer with an error of its own.
    const std::string reply = call("profile_save", save_args("p1", 1, deep_document(depth)));
    EXPECT_EQ(reply,
              fmt::format(R"({{"id":{},"ok":false,"error":"invalid request: recursion limit exceeded"}})", next_id));
  }
  EXPECT_EQ(requests(), before);

  // So is an answer of the service.
  cloud.script({{"method", "GET"},
                {"path", "/profiles/p1"},
                {"body", fmt::format(R"({{"id":"p1","configData":{}}})", deep_document(200))}});
  const auto error = rejected("profile_get", id_args("p1"));
  EXPECT_EQ(error.at("code"), "invalid_response");
  // The column is left open, so the test does not depend on how many levels the limit allows.
  EXPECT_TRUE(error.at("developerMessage").get<std::string>().starts_with("recursion limit exceeded at line 1 column "))
      << error.dump();
}

TEST_F(Profiles, ArgumentFailuresAreAnsweredWithTheirTextsWithoutARequest) {
  struct Case {
    const char* command;
    const char* payload;
    const char* detail;
  };
  // Arguments may come as an object or as an array, and the two fail differently: an object names
  // the missing field, an array reports its length. The config itself must be an object, so [] is
  // refused there. The baseVersion cases sit on both sides of an unsigned 32-bit number, at -1 and
  // 4294967296, and 1.0 fails by type, not by value. With both scenes and name wrong, the name is
  // what gets reported.
  const Case cases[] = {
      {"profiles_list", "{}", "command profiles_list missing required key args"},
      {"profiles_list", R"({"args":{}})", "missing field `language`"},
      {"profiles_list", R"({"args":[]})", "invalid length 0, expected struct ListArgs with 1 element"},
      {"profiles_list", R"({"args":null})", "invalid type: null, expected struct ListArgs"},
      {"profile_get", R"({"args":{"language":"en"}})", "missing field `profileId`"},
      {"profile_get", R"({"args":["p1"]})", "invalid length 1, expected struct GetArgs with 2 elements"},
      {"profile_duplicate", R"({"args":{"profileId":7,"language":"en"}})",
       "invalid type: integer `7`, expected a string"},
      {"profile_delete", R"({"args":["p1","en",1]})", "invalid length 3, expected fewer elements in array"},
      {"profile_create", R"({"args":{"config":null,"language":"en"}})",
       "invalid type: null, expected struct ProfileConfig"},
      {"profile_create", R"({"args":{"config":[],"language":"en"}})",
       "invalid type: sequence, expected struct ProfileConfig"},
      {"profile_create", R"({"args":[{}]})", "invalid length 1, expected struct CreateArgs with 2 elements"},
      {"profile_create", R"({"args":{"config":{"scenes":"x","name":5},"language":"en"}})",
       "invalid type: integer `5`, expected a string"},
      {"profile_create", R"({"args":{"config":{"scenes":[{"name":"n"}]},"language":"en"}})", "missing field `id`"},
      {"profile_create", R"({"args":{"config":{"scenes":[7]},"language":"en"}})",
       "invalid type: integer `7`, expected struct Scene"},
      {"profile_create", R"({"args":{"config":{"channels":[1]},"language":"en"}})",
       "invalid type: integer `1`, expected a string"},
      {"profile_create", R"({"args":{"config":{"schemaVersion":null},"language":"en"}})",
       "invalid type: null, expected a string"},
      {"profile_create", R"({"args":{"config":{"scenes":{}},"language":"en"}})",
       "invalid type: map, expected a sequence"},
      {"profile_save", R"({"args":{"profileId":"p","baseVersion":-1,"config":{},"language":"en"}})",
       "invalid value: integer `-1`, expected u32"},
      {"profile_save", R"({"args":{"profileId":"p","baseVersion":4294967296,"config":{},"language":"en"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {"profile_save", R"({"args":{"profileId":"p","baseVersion":1.0,"config":{},"language":"en"}})",
       "invalid type: floating point `1.0`, expected u32"},
      {"profile_save", R"({"args":{"profileId":"p","config":{},"language":"en"}})", "missing field `baseVersion`"},
      {"profile_save", R"({"args":["p",1,{}]})", "invalid length 3, expected struct SaveArgs with 4 elements"},
      {"profile_template_import", R"({"args":{"slug":"s","language":"en"}})", "missing field `name`"},
      {"profile_template_import", R"({"args":["s","n"]})",
       "invalid length 2, expected struct TemplateImportArgs with 3 elements"},
      {"profile_templates_list", R"({"args":{"filters":{}}})", "missing field `language`"},
      {"profile_templates_list", R"({"args":{"language":"en","filters":null}})",
       "invalid type: null, expected struct ProfileTemplateFilters"},
      {"profile_templates_list", R"({"args":{"language":"en","filters":"fps"}})",
       "invalid type: string \"fps\", expected struct ProfileTemplateFilters"},
      {"profile_templates_list", R"({"args":{"language":"en","filters":{"category":1}}})",
       "invalid type: integer `1`, expected a string"},
      {"profile_templates_list", R"({"args":[]})",
       "invalid length 0, expected struct TemplateListArgs with 2 elements"},
      {"profile_template_get", R"({"args":{"language":"en"}})", "missing field `slug`"},
      {"profile_template_get", R"({"args":["s"]})",
       "invalid length 1, expected struct TemplateGetArgs with 2 elements"},
  };
  const auto before = requests();
  for (const Case& c : cases) {
    // These errors are plain text and not objects with a code, unlike the service's refusals.
    // Every detail follows the same opening, which names the argument and the command.
    EXPECT_EQ(rejected(c.command, c.payload),
              fmt::format("invalid args `args` for command `{}`: {}", c.command, c.detail))
        << c.command << " " << c.payload;
  }
  // Checked once after all cases: a single request sent by one of them would raise the count.
  EXPECT_EQ(requests(), before);
}

// Derives from the shared base directly and not from Profiles, whose SetUp would open a session
// first.
class WithoutSession : public testing::CloudCommands {};

TEST_F(WithoutSession, TheLibraryAsksWithoutCredentialsAndTheServiceRefuses) {
  const auto error = rejected("profiles_list", kLanguage);
  EXPECT_EQ(error.at("code"), "not_authenticated");
  const auto request = cloud.log().back();
  // Starts as true so that the check below can pass only if header_of really reports the header as
  // absent.
  bool present = true;
  header_of(request, "Authorization", &present);
  EXPECT_FALSE(present);
  // The request is well formed even though it is refused: leaving the credentials out is not
  // counted as a problem.
  EXPECT_TRUE(request.at("problems").empty());
}

}  // namespace
}  // namespace tovix_lib
