// Query values, the upload's language and the JSON texts of the LAN upload server.

#include "basemaps/lan_request.hpp"

#include <gtest/gtest.h>

#include "tovix/base/json_write.hpp"

namespace tovix_lib::lan_upload {
namespace {

// Each row is a raw query, the key asked for and the expected value; nullopt means no piece
// matched, which differs from "name=" giving an empty string.
TEST(QueryParam, DecodesTheFirstMatchingPiece) {
  struct Case {
    std::string query, key;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases{
      {"name=My%20Shot+1.PNG", "name", "My Shot 1.PNG"},
      {"name=100%", "name", "100%"},
      {"name=%zz", "name", "%zz"},
      {"name=%4", "name", "%4"},
      {"name=a%4", "name", "a%4"},
      {"name=%41%6a", "name", "Aj"},
      {"name=", "name", ""},
      {"t&t=abc", "t", "abc"},
      {"T=abc", "t", std::nullopt},
      {"t=1&t=2", "t", "1"},
      {"t%3D=1", "t", std::nullopt},
      {"a=b=c", "a", "b=c"},
      {"", "t", std::nullopt},
      {"name=%FF", "name", "\xEF\xBF\xBD"},
      {"name=%E4%B8%8A", "name", "上"},
  };
  // The query is printed on a mismatch, because the loop's line number alone would not tell which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(query_param(c.query, c.key), c.value) << c.query;
}

// A later "?" belongs to the query, so "/a?b?c" keeps "b?c" whole.
TEST(SplitTarget, CutsAtTheFirstQuestionMark) {
  EXPECT_EQ(split_target("/a?b?c").path, "/a");
  EXPECT_EQ(split_target("/a?b?c").query, "b?c");
  EXPECT_EQ(split_target("/a").query, "");
}

TEST(UploadLanguage, ChineseWhenZhAppearsAnywhere) {
  // The q weights are not read: zh-CN wins here although English is listed first.
  EXPECT_EQ(upload_language("en-US,en;q=0.9,zh-CN;q=0.8"), "zh-CN");
  EXPECT_EQ(upload_language("ZH-tw"), "zh-CN");
  EXPECT_EQ(upload_language("fr"), "en-US");
  EXPECT_EQ(upload_language(""), "en-US");
}

TEST(JsonString, EscapesByNameOnlyTheFiveAndControlsAsHex) {
  EXPECT_EQ(json_string("a\"b\\c\td\ne\rf\bg\x1f/ü"), R"("a\"b\\c\td\ne\rf\u0008g\u001f/ü")");
  EXPECT_EQ(error_body("x\"y"), R"({"ok":false,"code":"x\"y"})");
}

TEST(JsonString, QuotesInvalidUtf8AsTheJsonWriterDoes) {
  // The lone byte 0xFF becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(json_string("scan\xff.png"), "\"scan\xEF\xBF\xBD.png\"");
  // A stray byte, two cut-off sequences, an encoded surrogate and an overlong form: the expected
  // text comes from the JSON writer itself, so the two cannot drift apart unnoticed.
  for (const std::string text : {"\xff", "a\xC3", "\xE4\xB8x", "\xED\xA0\x80", "ok\xC0\xAF"})
    EXPECT_EQ(json_string(text), tovix::json::to_text(text)) << text;
  EXPECT_EQ(event_json({.phase = "error", .token = "t\xC3", .code = "c"}),
            "{\"phase\":\"error\",\"token\":\"t\xEF\xBF\xBD\",\"code\":\"c\"}");
}

TEST(EventJson, LeavesUnsetMembersOut) {
  // An empty optional drops its member, while phase and token are always written, even when the
  // token is "" as in the next case.
  EXPECT_EQ(event_json({.phase = "connected", .token = "t"}), R"({"phase":"connected","token":"t"})");
  // The record must appear as a nested object, not as a quoted string.
  EXPECT_EQ(event_json({.phase = "done", .token = "", .filename = "a", .basemap_json = R"({"id":"1"})"}),
            R"({"phase":"done","token":"","filename":"a","basemap":{"id":"1"}})");
  EXPECT_EQ(event_json({.phase = "error", .token = "t", .code = "c"}), R"({"phase":"error","token":"t","code":"c"})");
}

}  // namespace
}  // namespace tovix_lib::lan_upload
