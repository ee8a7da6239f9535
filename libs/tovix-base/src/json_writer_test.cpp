/*
 * Pins the exact text the JSON writer produces by comparing whole output strings, so a change in
 * member order, spacing, escapes or number layout shows up as a failed test. Sample structs
 * describe their members in a static json_record(), which to_text follows when writing and
 * from_text when reading. Some tests drive a Writer by hand instead, opening an object, adding
 * members and closing it before the text is taken. Others read text, write it again and compare.
 * Each test builds its own values, so they share no state and need no order.
 */
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tovix/base/json.hpp"

namespace tovix::json {
namespace {

struct Error_ {
  std::string code;
  std::string message;
  std::optional<nlohmann::json> details;
  static auto json_record() {
    return record("HelperError", field("code", &Error_::code), field("message", &Error_::message),
                  field("details", &Error_::details).omit_if_none());
  }
};

// The optionals differ on purpose in the expected texts: an empty `error` or `trace_id`
// disappears, while an empty `test_signing`, which has no omit_if_none, is written as null.
struct Answer {
  bool ok = false;
  std::optional<Error_> error;
  std::optional<bool> test_signing;
  std::string version;
  std::optional<std::string> trace_id;
  static auto json_record() {
    return record("HelperResponse", field("ok", &Answer::ok), field("error", &Answer::error).omit_if_none(),
                  field("test_signing", &Answer::test_signing), field("version", &Answer::version),
                  field("trace_id", &Answer::trace_id).omit_if_none());
  }
};

TEST(JsonWriter, RecordsInDeclaredOrderWithOmittedOrNullMembers) {
  // Initialised by position, so reordering the members of Answer changes what these values mean.
  Answer a{true, std::nullopt, std::nullopt, "0.10.1101", std::nullopt};
  EXPECT_EQ(to_text(a), R"({"ok":true,"test_signing":null,"version":"0.10.1101"})");

  nlohmann::json details;
  // "stdout" is inserted first but expected after "exit_code", because nlohmann::json keeps object
  // keys sorted.
  details["stdout"] = "x";
  details["exit_code"] = 5;
  a = Answer{false, Error_{"internal", "line\none \"q\" \\", details}, false, "0.10.1101", "t-1"};
  EXPECT_EQ(to_text(a), R"({"ok":false,"error":{"code":"internal","message":"line\none \"q\" \\",)"
                        R"("details":{"exit_code":5,"stdout":"x"}},"test_signing":false,"version":"0.10.1101",)"
                        R"("trace_id":"t-1"})");
}

// A record written with members no reader takes: a constant tag, a text derived from a member, a list left out
// when empty, and a second form that leaves its secret out.
struct Pass {
  std::string holder;
  std::string secret;
  bool valid = false;
  std::vector<int> gates;
  // The write_with callback runs after the key is out, so it has to write exactly one value.
  // `size` is worked out from `gates` at writing time and appears even when `gates` itself is left
  // out.
  static auto json_record() {
    return record("Pass", constant<Pass>("kind", "pass"), field("holder", &Pass::holder),
                  field("secret", &Pass::secret),
                  field("valid", &Pass::valid).write_with([](Writer& w, bool v) { w.string(v ? "yes" : "no"); }),
                  field("gates", &Pass::gates).omit_if_empty(),
                  computed<Pass>("size", [](const Pass& p) { return p.gates.size(); }));
  }
  // to_text uses json_record() by default; this narrower form applies just where it is passed in,
  // as the tests below do.
  static auto shown_record() { return record("Pass", field("holder", &Pass::holder)); }
};

TEST(JsonWriter, DeclaredWritingFormsOfARecord) {
  const Pass bare{"a", "s", false, {}};
  const Pass full{"b", "t", true, {3, 4}};
  EXPECT_EQ(to_text(bare), R"({"kind":"pass","holder":"a","secret":"s","valid":"no","size":0})");
  EXPECT_EQ(to_text(full), R"({"kind":"pass","holder":"b","secret":"t","valid":"yes","gates":[3,4],"size":2})");
  EXPECT_EQ(to_text(full, Pass::shown_record()), R"({"holder":"b"})");
  EXPECT_EQ(to_text(full, Pass::shown_record(), Style::pretty), "{\n  \"holder\": \"b\"\n}");

  // The members among others of one object, and a variant as the alternative it holds.
  Writer w;
  w.begin_object();
  w.member("first", 1);
  // write_members adds no braces of its own and goes on in the object already open. The writer's
  // count is 1 after "first", so "holder" gets its comma without further help.
  write_members(w, bare, Pass::shown_record());
  write_members(w, Answer{true, std::nullopt, true, "v", std::nullopt});
  w.member("pass", std::variant<int, Pass>(bare));
  // A variant carries no tag for its alternative: the int comes out as a bare 7, the Pass above as
  // its full record.
  w.member("number", std::variant<int, Pass>(7));
  w.end_object();
  EXPECT_EQ(w.text(), R"({"first":1,"holder":"a","ok":true,"test_signing":true,"version":"v",)"
                      R"("pass":{"kind":"pass","holder":"a","secret":"s","valid":"no","size":0},"number":7})");
}

TEST(JsonWriter, StringEscapesAndInvalidUtf8) {
  // Inputs are std::string so that one can hold a NUL byte, which needs the explicit length.
  // Expected texts with raw bytes use ordinary literals, as \x escapes have no effect in raw ones.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"a/b", R"("a/b")"},
      {"中文 é", "\"中文 é\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},                                // cut-off sequence
      {"\xE4\xB8x", "\"\xEF\xBF\xBDx\""},                            // one replacement for the valid prefix
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate is three faults
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_text(c.in), c.out) << c.out;
  // C0 is not a valid lead and AF cannot stand alone, so each is replaced separately and two
  // U+FFFD result.
  EXPECT_EQ(lossy_utf8("ok\xC0\xAF"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(JsonWriter, QuotedStringIsTheWritersStringWithBackspaceAndFormFeedByNameOrAsHex) {
  EXPECT_EQ(quoted_string("a\"b\\c\td\ne\rf\bg\fh\x1f/ü\xff"), R"("a\"b\\c\td\ne\rf\bg\fh\u001f/ü)"
                                                               "\xEF\xBF\xBD\"");
  EXPECT_EQ(quoted_string("f\bg\fh\x01", Controls::hex), R"("f\u0008g\u000ch\u0001")");
  // With the default controls the free function has to agree with to_text, including on invalid
  // bytes and an embedded NUL.
  for (const std::string& text : {std::string("plain"), std::string("\xff"), std::string("a\xC3"),
                                  std::string("\xED\xA0\x80"), std::string("\0", 1)})
    EXPECT_EQ(quoted_string(text), to_text(text));
}

// UTF-8 exactly as lossy_utf8 sees it: valid text is the text it leaves unchanged.
TEST(JsonWriter, IsUtf8AcceptsOnlyWellFormedText) {
  const struct {
    std::string in;
    bool valid;
  } cases[] = {
      {"", true},
      {"ascii", true},
      {std::string("nul\0inside", 10), true},
      {"中文 é", true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last code point
      {"\xEF\xBF\xBD", true},      // U+FFFD itself
      {"\xff", false},
      {"\x80", false},              // a continuation byte alone
      {"a\xC3", false},             // cut off
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // an encoded surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE4\xB8x", false},         // a sequence broken by ASCII
  };
  // PrintToString keeps failure messages readable for inputs that are not valid text.
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.in), c.valid) << ::testing::PrintToString(c.in);
    // Ties the two functions together: U+FFFD already in the input is copied unchanged, so it does
    // not count as a replacement.
    EXPECT_EQ(is_utf8(c.in), lossy_utf8(c.in) == c.in) << ::testing::PrintToString(c.in);
  }
}

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
  // 1e15 and 1e16 sit on either side of the 16-digit limit: the first has point 16 and is written
  // out, the second has point 17 and takes an exponent. The last two rows are the smallest
  // subnormal and the largest finite double.
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {2.0, "2.0"},
      {1e3, "1000.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {123.456, "123.456"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_float(c.in), c.out);
    // Reading back must give the same double. As -0.0 == 0.0, the sign of zero is checked by the
    // text comparison above, not here.
    EXPECT_EQ(std::strtod(format_float(c.in).c_str(), nullptr), c.in);
  }
  EXPECT_EQ(to_text(std::vector<double>{std::nan(""), std::numeric_limits<double>::infinity()}), "[null,null]");
}

TEST(JsonWriter, PrettyFormUsesTwoSpacesAndKeepsEmptyContainersOnOneLine) {
  nlohmann::json j;
  j["b"] = nlohmann::json::array();
  // nlohmann turns a braced list into an object when each element is a pair starting with a
  // string, so this is an object while {1, "s"} below is an array.
  j["a"] = {{"x", 1}, {"e", nlohmann::json::object()}};
  j["c"] = {1, "s"};
  EXPECT_EQ(to_text(j, Style::pretty),
            "{\n  \"a\": {\n    \"e\": {},\n    \"x\": 1\n  },\n  \"b\": [],\n  \"c\": [\n    1,\n    \"s\"\n  ]\n}");
  EXPECT_EQ(to_text(j), R"({"a":{"e":{},"x":1},"b":[],"c":[1,"s"]})");
}

TEST(JsonWriter, GenericValuesAndStreamedBodies) {
  nlohmann::ordered_json ordered;
  ordered["z"] = 1;
  ordered["a"] = -2;
  EXPECT_EQ(to_text(ordered), R"({"z":1,"a":-2})");  // insertion order kept where asked

  Writer w;
  w.begin_object();
  w.member("name", std::string("p"));
  // key() followed by raw() places text that is already JSON as the member's value, with no quotes
  // or escapes added.
  w.key("configData");
  w.raw(R"({"pre":"written"})");
  w.member("channels", std::vector<std::string>{"pad", "mouse"});
  w.member("count", 3u);
  w.member("none", nullptr);
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"name":"p","configData":{"pre":"written"},"channels":["pad","mouse"],"count":3,"none":null})");

  // The repeated "b" must survive with both values, and 1.0 must not shrink to 1, which the
  // writer's ".0" ensures.
  const auto tree = parse(R"({"b":1,"a":[1.0,-5,"x"],"b":2})");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(to_text(*tree), R"({"b":1,"a":[1.0,-5,"x"],"b":2})");  // our tree as it was read
}

// A document read and written back keeps every value: typed members in their order, others sorted.
struct Doc {
  std::string schema_version;
  std::string name;
  std::vector<nlohmann::json> mappings;
  std::map<std::string, nlohmann::json> extra;
  // Keys that match no field are collected in `extra` and written after the typed members, in the
  // sorted order of std::map.
  static auto json_record() {
    return record("Doc", field("schemaVersion", &Doc::schema_version).or_default("1.0"),
                  field("name", &Doc::name).or_default(), field("mappings", &Doc::mappings).or_default())
        .keep_unknown(&Doc::extra);
  }
};

TEST(JsonWriter, KeptValuesRoundTrip) {
  const auto doc = from_text<Doc>(
      R"({"zeta":{"y":[1e3,2.50,-0.0,7]},"mappings":[{"kind":"tap","at":{"y":40,"x":12.5}}],"alpha":"\u00e9\n","name":"n"})");
  ASSERT_TRUE(doc.has_value());
  const std::string once = to_text(*doc);
  EXPECT_EQ(once, R"({"schemaVersion":"1.0","name":"n","mappings":[{"at":{"x":12.5,"y":40},"kind":"tap"}],)"
                  R"("alpha":"é\n","zeta":{"y":[1000.0,2.5,-0.0,7]}})");
  // The first output is already in final form, so a second pass must not alter it.
  EXPECT_EQ(to_text(from_text<Doc>(once).value()), once);

  // A key of a typed field put into extra by hand is not written twice.
  Doc by_hand;
  // schemaVersion is expected empty here because or_default supplies "1.0" when reading, not when
  // a Doc is constructed.
  by_hand.extra["name"] = "shadow";
  EXPECT_EQ(to_text(by_hand), R"({"schemaVersion":"","name":"","mappings":[]})");
}

TEST(JsonWriter, FixedLengthArraysAsTheReaderTakesThemBack) {
  struct Report {
    // std::uint8_t is a character type on common platforms, so the expected text checks that the
    // bytes come out as numbers.
    std::array<std::uint8_t, 3> bytes{};
    std::array<std::array<double, 2>, 2> matrix{};
    static auto json_record() {
      return record("Report", field("bytes", &Report::bytes), field("matrix", &Report::matrix));
    }
  };
  const Report report{{1, 0, 255}, {{{1.0, 0.5}, {-2.0, 0.0}}}};
  const std::string text = to_text(report);
  EXPECT_EQ(text, R"({"bytes":[1,0,255],"matrix":[[1.0,0.5],[-2.0,0.0]]})");
  const auto back = from_text<Report>(text);
  // Stops the test on a read error, before `back` is dereferenced below.
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->bytes, report.bytes);
  EXPECT_EQ(back->matrix, report.matrix);
}

}  // namespace
}  // namespace tovix::json
