/*
 * Pins down what parse() accepts and how it reports what it refuses. A table pairs malformed texts
 * with the exact fault wording and position. The later tests feed valid text and look at the
 * resulting tree: its order, number kinds and byte offsets. The last two cross over to nlohmann
 * values and back, where key order and duplicates are lost and the same nesting limit applies. The
 * tests share no state, so each can run alone.
 */
#include <string>

#include <gtest/gtest.h>

#include "tovix/base/json_value.hpp"

namespace tovix::json {
namespace {

using namespace std::string_literals;

struct SyntaxCase {
  // A std::string rather than a C string, because some rows hold NUL bytes. Those rows need the s
  // suffix: without it the literal would be cut at its first NUL.
  std::string text;
  std::string error;  // to_string() of the failure
};

TEST(JsonParse, SyntaxFaultsUseTheReadersWordsAndPositions) {
  const SyntaxCase cases[] = {
      {R"({"a":1}x)", "trailing characters at line 1 column 8"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1 x]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"[\n  1,\n  2 3]", "expected `,` or `]` at line 3 column 5"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},    // no byte-order mark
      {"{\"é\":1 2}", "expected `,` or `}` at line 1 column 8"},  // columns count characters
      // A NUL byte is a character like any other, not the end of the text.
      {"0\0garbage"s, "trailing characters at line 1 column 2"},
      {"[1,2]\0]]]"s, "trailing characters at line 1 column 6"},
      {"{} \0"s, "trailing characters at line 1 column 4"},
      {"\0"s, "expected value at line 1 column 1"},
      {"[1,\0]"s, "expected value at line 1 column 4"},
      {"[1\0]"s, "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
      {"{\0}"s, "key must be a string at line 1 column 2"},
      {"{\"a\"\0:1}"s, "expected `:` at line 1 column 5"},
      {"tr\0e"s, "expected ident at line 1 column 3"},
      {"-\0"s, "invalid number at line 1 column 2"},
      {"\"a\0\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\\0\""s, "invalid escape at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    // Must be an ASSERT: calling error() on a result that holds a value is undefined. The EXPECT
    // below lets the remaining rows run after a mismatch.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
  }
}

TEST(JsonParse, NestingStopsAt127Levels) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse(deepest).has_value());
  // The 128th bracket is refused as it opens, with 127 containers already on the builder's stack,
  // so the column is 128 and the closing brackets are never reached.
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(parse(too_deep).error().to_string(), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // The text is cut off after the last colon, yet the limit is what gets reported, because the
  // 128th brace is refused before the lexer comes to the end.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  EXPECT_EQ(parse(objects).error().description, "recursion limit exceeded");
}

TEST(JsonParse, TreeKeepsOrderDuplicatesAndNumberKinds) {
  const std::string text = R"( {"b": 1, "a": -2, "b": 3.0, "c": [true, null, "x"], "d": 18446744073709551615} )";
  const auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->members().size(), 5u);
  EXPECT_EQ(v->members()[0].key, "b");
  EXPECT_EQ(v->members()[1].key, "a");
  // Kinds follow the sign and the spelling: 1 is unsigned, -2 is a signed integer, and 3.0 stays
  // floating although it is whole.
  EXPECT_EQ(v->members()[0].value.kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(v->members()[1].value.kind(), Value::Kind::integer);
  EXPECT_EQ(v->members()[1].value.as_int(), -2);
  EXPECT_EQ(v->members()[2].value.kind(), Value::Kind::floating);
  // The largest 64-bit unsigned value, 2^64 - 1, which a signed or floating kind could not hold
  // exactly.
  EXPECT_EQ(v->members()[4].value.as_uint(), 18446744073709551615u);
  // find() takes the later duplicate, as a map would.
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("b")->kind(), Value::Kind::floating);
  EXPECT_EQ(v->find("B"), nullptr);
  const Value& c = *v->find("c");
  ASSERT_EQ(c.items().size(), 3u);
  EXPECT_TRUE(c.items()[0].as_bool());
  EXPECT_TRUE(c.items()[1].is_null());
  EXPECT_EQ(c.items()[2].as_string(), "x");
}

TEST(JsonParse, ValuesRememberWhereTheyStood) {
  const std::string text = "{\"k\": \"str\",\n \"n\": 12 , \"o\": {}}";
  const auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->offset(), 0u);  // objects: the opening brace
  EXPECT_EQ(v->end_offset(), text.size());
  const auto& m = v->members();
  // Just past the key's closing quote: the brace and "k" in quotes take bytes 0 to 3.
  EXPECT_EQ(m[0].key_end, 4u);
  EXPECT_EQ(m[0].value.offset(), 11u);  // scalars: just after the value
  EXPECT_EQ(m[1].value.offset(), 21u);  // a number ends at its last digit, not at the lexer's look-ahead
  EXPECT_EQ(position_of(text, m[1].value.offset()), (Position{2, 8}));
  EXPECT_EQ(m[2].value.offset(), 29u);
  EXPECT_EQ(m[2].value.end_offset(), 31u);
}

TEST(JsonParse, ConvertsToAndFromNlohmann) {
  const auto v = parse(R"({"z":1,"a":[1.5,-1,"s"],"z":2})");
  ASSERT_TRUE(v.has_value());
  const nlohmann::json j = v->to_nlohmann();
  // nlohmann's default object is a sorted map, so "a" moves ahead of "z", and the second "z"
  // overwrites the first.
  EXPECT_EQ(j.dump(), R"({"a":[1.5,-1,"s"],"z":2})");
  EXPECT_TRUE(j["a"][1].is_number_integer());
  EXPECT_TRUE(j["a"][0].is_number_float());
  // The way back walks the sorted map, so the first member is now "a", not the "z" that led the
  // source text.
  const Value back = Value::from_nlohmann(j).value();
  EXPECT_EQ(back.members()[0].key, "a");
  EXPECT_EQ(back.find("z")->as_uint(), 2u);
}

TEST(JsonParse, ConversionFromNlohmannStopsAtTheSameNestingLimit) {
  // nlohmann parses and frees any depth without recursion; the conversion must not recurse without end.
  const auto arrays = [](std::size_t depth) {
    return nlohmann::json::parse(std::string(depth, '[') + std::string(depth, ']'));
  };
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return nlohmann::json::parse(text + "null" + std::string(depth, '}'));
  };
  // Depth counts from 0 and only containers are checked, so the innermost of max_depth containers
  // sits at max_depth - 1 and passes. In the object form the null inside it is one deeper and
  // still converts.
  EXPECT_TRUE(Value::from_nlohmann(arrays(max_depth)));
  EXPECT_TRUE(Value::from_nlohmann(objects(max_depth)));
  const ReadError too_deep{"recursion limit exceeded", std::nullopt};
  // The first depth is the exact boundary; the second is deep enough that a walk recursing to the
  // bottom would risk exhausting the call stack.
  for (std::size_t depth : {max_depth + 1, std::size_t{200'000}}) {
    EXPECT_EQ(Value::from_nlohmann(arrays(depth)).error(), too_deep) << depth;
    EXPECT_EQ(Value::from_nlohmann(objects(depth)).error(), too_deep) << depth;
  }
}

}  // namespace
}  // namespace tovix::json
