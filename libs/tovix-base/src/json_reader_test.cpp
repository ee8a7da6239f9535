/*
 * Checks that JSON text turns into typed C++ records and back, driven by the descriptions the
 * sample types carry. Each struct lists its keys, members and options in json_record(), and each
 * enum its names in json_enum(). Most tests are tables run through outcome(), which reads a text
 * into a type and then either writes the record out again or gives the error with its position, so
 * one row covers reading, defaults and writing. The later tests read from values already in
 * memory, where a position exists only if the source text is supplied, and try hand-written field
 * hooks and plain containers.
 */
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovix/base/json.hpp"

namespace tovix::json {
namespace {

// Records shaped like the ones the programs declare.

struct LanguageArgs {
  std::string language;
  static auto json_record() {
    // Lets the record also be given as an array whose elements fill the fields in declared order,
    // so ["zh-CN"] sets language.
    return record("LanguageArgs", field("language", &LanguageArgs::language)).accept_array();
  }
};

struct PairArgs {  // a required member, an optional one, one with a default
  std::string name;
  std::optional<std::string> note;
  // The 0 is only the value of a freshly made struct. A record read without a port gets the 8421
  // given to or_default().
  std::uint16_t port = 0;
  static auto json_record() {
    return record("PairArgs", field("name", &PairArgs::name), field("note", &PairArgs::note),
                  field("port", &PairArgs::port).or_default(8421))
        .accept_array();
  }
};

enum class Recommendation { recommended, optional, locked, unknown };
// The parameter is unnamed because only its type matters: it selects the overload for this enum.
constexpr auto json_enum(Recommendation) {
  using enum Recommendation;
  // The order of the pairs is also the order in which an unknown name's error lists the choices.
  return enumeration<Recommendation>(
      "Recommendation",
      {{recommended, "recommended"}, {optional, "optional"}, {locked, "locked"}, {unknown, "unknown"}});
}

// Neither field has a default, so a flags object that is present must hold both, even though
// Device may leave out the whole object.
struct Flags {
  bool is_hub = false;
  bool already_winusb = false;
  static auto json_record() {
    return record("Flags", field("is_hub", &Flags::is_hub), field("already_winusb", &Flags::already_winusb));
  }
};

struct Device {
  std::string instance_id;
  std::vector<std::string> hardware_ids;
  // Without omit_if_none() an empty optional is still written, as null, whereas an empty dossier
  // disappears from the output.
  std::optional<std::string> vid;
  bool is_parent = false;
  Flags flags;
  Recommendation recommendation = Recommendation::unknown;
  // A JSON null reads as an empty optional rather than as a held null value, so "dossier":null is
  // dropped on writing.
  std::optional<nlohmann::json> dossier;
  static auto json_record() {
    return record("Device", field("instance_id", &Device::instance_id), field("hardware_ids", &Device::hardware_ids),
                  field("vid", &Device::vid), field("is_parent", &Device::is_parent).or_default(),
                  field("flags", &Device::flags).or_default(),
                  field("recommendation", &Device::recommendation).or_default(Recommendation::unknown),
                  field("dossier", &Device::dossier).omit_if_none());
  }
};

struct Numbers {
  // Needs no or_default(): a missing key leaves an optional empty, just as null does.
  std::optional<std::uint32_t> version;
  std::int64_t delta = 0;
  std::uint8_t small = 0;
  double ratio = 0;
  static auto json_record() {
    return record("Numbers", field("version", &Numbers::version), field("delta", &Numbers::delta).or_default(),
                  field("small", &Numbers::small).or_default(), field("ratio", &Numbers::ratio).or_default());
  }
};

struct Scene {
  std::string id;
  std::string name;
  std::optional<std::string> default_base_map_id;
  std::vector<nlohmann::json> mappings;
  // Receives the members that no field claims. It is a sorted map, so they are written in key
  // order after the declared fields, whatever their order in the text.
  std::map<std::string, nlohmann::json> extra;
  static auto json_record() {
    return record("Scene", field("id", &Scene::id), field("name", &Scene::name).or_default(),
                  field("defaultBaseMapId", &Scene::default_base_map_id).omit_if_none(),
                  field("mappings", &Scene::mappings).or_default())
        .keep_unknown(&Scene::extra);
  }
};

struct Config {
  std::string schema_version;
  std::optional<std::string> profile_id;
  std::vector<Scene> scenes;
  std::map<std::string, nlohmann::json> extra;
  static auto json_record() {
    // The first argument is the name used in error texts and need not match the C++ type. The
    // "1.0" covers a missing key only; an explicit null is an error, since the member is not
    // optional.
    return record("ProfileConfig", field("schemaVersion", &Config::schema_version).or_default("1.0"),
                  field("profileId", &Config::profile_id).omit_if_none(), field("scenes", &Config::scenes).or_default())
        .keep_unknown(&Config::extra);
  }
};

// A read outcome as one text: the written record, or the error with its position.
template <class T>
std::string outcome(std::string_view text) {
  const auto r = from_text<T>(text);
  // Writing the record back makes filled-in defaults visible, so a row shows what was read as well
  // as how it is written.
  return r ? to_text(*r) : "error: " + r.error().to_string();
}

struct Case {
  std::string text;
  std::string outcome;
};

TEST(JsonReader, ArgumentRecordsInObjectAndArrayForm) {
  // Faults point just after the thing they concern. In {"language":7} the 7 is character 13. A
  // missing field is placed at the end of its object, column 2 for {}. A duplicate is placed at
  // the end of the second key, column 26, before its value. Unknown keys are ignored, and
  // "Language" counts as unknown because keys are case-sensitive.
  const Case language[] = {
      {R"({"language":"en-US","extra":1})", R"({"language":"en-US"})"},
      {R"(["zh-CN"])", R"({"language":"zh-CN"})"},
      {"[]", "error: invalid length 0, expected struct LanguageArgs with 1 element at line 1 column 2"},
      {R"(["zh-CN","x"])", "error: invalid length 2, expected fewer elements in array at line 1 column 13"},
      {"[7]", "error: invalid type: integer `7`, expected a string at line 1 column 2"},
      {"{}", "error: missing field `language` at line 1 column 2"},
      {R"({"language":7})", "error: invalid type: integer `7`, expected a string at line 1 column 13"},
      {R"({"language":null})", "error: invalid type: null, expected a string at line 1 column 16"},
      {R"({"Language":"en"})", "error: missing field `language` at line 1 column 17"},
      {R"({"language":"a","language":"b"})", "error: duplicate field `language` at line 1 column 26"},
      {R"("en")", "error: invalid type: string \"en\", expected struct LanguageArgs at line 1 column 4"},
      {"true", "error: invalid type: boolean `true`, expected struct LanguageArgs at line 1 column 4"},
  };
  for (const auto& c : language) EXPECT_EQ(outcome<LanguageArgs>(c.text), c.outcome) << c.text;

  // The array form may stop early as long as the fields left over are optional or have a default,
  // so ["a"] is enough. An empty array lacks the required name, and its error counts all three
  // fields.
  const Case pair[] = {
      {R"(["a"])", R"({"name":"a","note":null,"port":8421})"},
      {R"(["a",null,1])", R"({"name":"a","note":null,"port":1})"},
      {R"(["a","n"])", R"({"name":"a","note":"n","port":8421})"},
      {"[]", "error: invalid length 0, expected struct PairArgs with 3 elements at line 1 column 2"},
      {R"(["a",null,1,2])", "error: invalid length 4, expected fewer elements in array at line 1 column 14"},
      {R"({"name":"a","note":null})", R"({"name":"a","note":null,"port":8421})"},
      {R"({"port":1})", "error: missing field `name` at line 1 column 10"},
      {R"({"name":"a","port":70000})", "error: invalid value: integer `70000`, expected u16 at line 1 column 24"},
  };
  for (const auto& c : pair) EXPECT_EQ(outcome<PairArgs>(c.text), c.outcome) << c.text;
}

TEST(JsonReader, NumbersAreCheckedForWidthSignAndKind) {
  // Rows sit on both sides of a limit: 4294967295 is the largest u32 and one more is refused. A
  // number of the wrong size or sign is an invalid value, while a float is an invalid type even
  // when whole, as with 3.0 and 1e2. For arrays and maps the position is the number of characters
  // before the opening bracket, hence column 9 after {"ratio":.
  const Case cases[] = {
      {R"({"version":4294967295})", R"({"version":4294967295,"delta":0,"small":0,"ratio":0.0})"},
      {R"({"version":4294967296})", "error: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":-1})", "error: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":3.0})", "error: invalid type: floating point `3.0`, expected u32 at line 1 column 14"},
      {R"({"version":1e2})", "error: invalid type: floating point `100.0`, expected u32 at line 1 column 14"},
      {R"({"version":1.5})", "error: invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {R"({"version":"5"})", "error: invalid type: string \"5\", expected u32 at line 1 column 14"},
      {R"({"version":null,"delta":-9223372036854775808})",
       R"({"version":null,"delta":-9223372036854775808,"small":0,"ratio":0.0})"},
      {R"({"delta":9223372036854775808})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
      {R"({"small":256})", "error: invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"ratio":2})", R"({"version":null,"delta":0,"small":0,"ratio":2.0})"},  // floats accept integers
      {R"({"ratio":[1]})", "error: invalid type: sequence, expected f64 at line 1 column 9"},
      {R"({"ratio":{"a":1}})", "error: invalid type: map, expected f64 at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Numbers>(c.text), c.outcome) << c.text;
}

TEST(JsonReader, SinglePrecisionRefusesNumbersBeyondItsRange) {
  // Local to the test, which works because json_record() is a static member defined inside the
  // struct.
  struct Scale {
    float factor = 0;
    static auto json_record() { return record("Scale", field("factor", &Scale::factor)); }
  };
  // Magnitudes beyond the largest float, about 3.403e38, are refused instead of becoming infinity,
  // but ones too small for a float are accepted as zero with their sign kept. The 39 digits of
  // 2^128 follow the 10 characters of {"factor":, which puts the error at column 49.
  const Case cases[] = {
      {R"({"factor":3.4e38})", R"({"factor":3.3999999521443642e38})"},  // the float nearest, written as a double
      {R"({"factor":-1e-50})", R"({"factor":-0.0})"},
      {R"({"factor":-1e39})",
       "error: invalid value: floating point `-999999999999999939709166371603178586112.0`, expected f32 at line 1 "
       "column 15"},
      {R"({"factor":340282366920938463463374607431768211456})",  // 2^128, a digit string too long for an integer
       "error: invalid value: floating point `340282366920938463463374607431768211456.0`, expected f32 at line 1 "
       "column 49"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Scale>(c.text), c.outcome) << c.text;
}

TEST(JsonReader, NestedRecordsDefaultsEnumsAndKeptValues) {
  // The two required Device members, 43 characters long. With the opening brace that makes 44,
  // from which the columns below follow: ,"recommendation": runs to 62, so "Locked" ends at 70 and
  // the 3 at 63.
  const std::string base = R"("instance_id":"USB\\X","hardware_ids":["A"])";
  // Kept dossier values go through nlohmann, so their keys come out sorted and 1.50 is written as
  // 1.5. The repeated vid is refused even though both values are null, and the missing hub flag is
  // reported at the end of the flags object, not of the device.
  const Case cases[] = {
      {"{" + base + "}", R"({"instance_id":"USB\\X","hardware_ids":["A"],"vid":null,"is_parent":false,)"
                         R"("flags":{"is_hub":false,"already_winusb":false},"recommendation":"unknown"})"},
      {"{" + base + R"(,"vid":"18D1","recommendation":"locked","dossier":{"b":2,"a":1.50}})",
       R"({"instance_id":"USB\\X","hardware_ids":["A"],"vid":"18D1","is_parent":false,)"
       R"("flags":{"is_hub":false,"already_winusb":false},"recommendation":"locked","dossier":{"a":1.5,"b":2}})"},
      {"{" + base + R"(,"dossier":null})",
       R"({"instance_id":"USB\\X","hardware_ids":["A"],"vid":null,"is_parent":false,)"
       R"("flags":{"is_hub":false,"already_winusb":false},"recommendation":"unknown"})"},
      {"{" + base + R"(,"recommendation":"Locked"})",
       "error: unknown variant `Locked`, expected one of `recommended`, `optional`, `locked`, `unknown` at line 1 "
       "column 70"},
      {"{" + base + R"(,"recommendation":3})",
       "error: invalid type: integer `3`, expected enum Recommendation at line 1 column 63"},
      {"{" + base + R"(,"flags":{"is_hub":true}})", "error: missing field `already_winusb` at line 1 column 68"},
      {"{" + base + R"(,"flags":[]})", "error: invalid type: sequence, expected struct Flags at line 1 column 53"},
      {R"({"instance_id":"x"})", "error: missing field `hardware_ids` at line 1 column 19"},
      {R"({"hardware_ids":[1]})", "error: invalid type: integer `1`, expected a string at line 1 column 18"},
      {R"({"hardware_ids":"A"})", "error: invalid type: string \"A\", expected a sequence at line 1 column 19"},
      {"{\"instance_id\":\"x\",\n\"hardware_ids\":[],\n\"vid\":null,\"vid\":null}",
       "error: duplicate field `vid` at line 3 column 16"},
      {"{" + base + R"(,"future_key":{"deep":[1,2]}})",
       R"({"instance_id":"USB\\X","hardware_ids":["A"],"vid":null,"is_parent":false,)"
       R"("flags":{"is_hub":false,"already_winusb":false},"recommendation":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Device>(c.text), c.outcome) << c.text;
}

TEST(JsonReader, RecordsKeepUnknownMembersAndReadKeptValuesAsTheyAre) {
  // Mixes declared and undeclared keys at both levels. Config has no name field, so that key is
  // kept as unknown, although Scene declares one of the same name.
  const std::string document =
      R"({"name":"ignored here","globalSettings":{"z":1,"a":[2.0,1e3,-4]},"schemaVersion":"2.0","profileId":null,)"
      R"("scenes":[{"mappings":[{"type":"tap","b":1,"a":0.5}],"id":"s1","zeta":true,"defaultBaseMapId":null,"alpha":null}],)"
      R"("globalSettings":{"later":"wins"}})";
  // Declared fields come first in record order, then the kept ones sorted. The second
  // globalSettings replaces the first, a kept null such as alpha is written, and the null
  // profileId is left out.
  EXPECT_EQ(outcome<Config>(document),
            R"({"schemaVersion":"2.0","scenes":[{"id":"s1","name":"","mappings":[{"a":0.5,"b":1,"type":"tap"}],)"
            R"("alpha":null,"zeta":true}],"globalSettings":{"later":"wins"},"name":"ignored here"})");

  // A repeated declared key is an error, while a repeated unknown key such as x takes the later
  // value. Column 0 for [] follows from containers being placed before their opening bracket. The
  // row with a space after {} shows that trailing blanks are fine where a trailing x is not.
  const Case cases[] = {
      {"{}", R"({"schemaVersion":"1.0","scenes":[]})"},
      {R"({"schemaVersion":null})", "error: invalid type: null, expected a string at line 1 column 21"},
      {R"({"scenes":[{"name":"x"}]})", "error: missing field `id` at line 1 column 23"},
      {R"({"scenes":[{"id":"a","name":"x","name":"y"}]})", "error: duplicate field `name` at line 1 column 38"},
      {"[]", "error: invalid type: sequence, expected struct ProfileConfig at line 1 column 0"},
      {R"({"scenes":{}})", "error: invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"scenes":[[]]})", "error: invalid type: sequence, expected struct Scene at line 1 column 11"},
      {R"({"x":1,"x":2})", R"({"schemaVersion":"1.0","scenes":[],"x":2})"},
      {R"({} )", R"({"schemaVersion":"1.0","scenes":[]})"},
      {R"({} x)", "error: trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Config>(c.text), c.outcome) << c.text;

  // Integers stay integers and floats stay floats inside kept values.
  const auto config = from_text<Config>(R"({"g":[1,1.0,-1,18446744073709551615]})");
  ASSERT_TRUE(config.has_value());
  // at() throws if the key was not kept, which fails the test instead of adding an empty entry.
  const auto& g = config->extra.at("g");
  EXPECT_TRUE(g[0].is_number_unsigned());
  EXPECT_TRUE(g[1].is_number_float());
  EXPECT_TRUE(g[2].is_number_integer());
  EXPECT_EQ(g[3].get<std::uint64_t>(), 18446744073709551615u);
}

TEST(JsonReader, InMemoryValuesGiveTheSameTextsWithoutPosition) {
  const auto payload = parse(R"({"args":{"language":7},"other":["x"]})");
  ASSERT_TRUE(payload.has_value());
  // Points into payload, so payload has to outlive every use of it.
  const Value* args = payload->find("args");
  ASSERT_NE(args, nullptr);
  const auto r = from_value<LanguageArgs>(*args);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().description, "invalid type: integer `7`, expected a string");
  // The parsed value still carries its offset, but without the source text it cannot be turned
  // into a line and column.
  EXPECT_EQ(r.error().position, std::nullopt);
  EXPECT_EQ(r.error().to_string(), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(r.error().to_error("invalid_args"),
            (Error{"invalid_args", "invalid type: integer `7`, expected a string"}));

  // The same sub-value read against its source text reports where it stood.
  const std::string text = R"({"args":{}})";
  const auto located = parse(text);
  // The text passed must be the one the tree was parsed from, since offsets index into it. The
  // inner {} ends at character 10, where the missing field is reported.
  EXPECT_EQ(from_value_in<LanguageArgs>(*located->find("args"), text).error().to_string(),
            "missing field `language` at line 1 column 10");

  // Plain values read the same way as record members; generic values convert.
  EXPECT_EQ(from_value<std::uint32_t>(*payload->find("args")).error().description, "invalid type: map, expected u32");
  EXPECT_EQ(from_value<std::vector<std::string>>(*payload->find("other")).value(), std::vector<std::string>{"x"});
  // The nested braces hold a string followed by a value, which nlohmann takes as a key and its
  // value, so this builds an object, not an array.
  EXPECT_EQ(from_nlohmann<LanguageArgs>(nlohmann::json{{"language", "zh-CN"}})->language, "zh-CN");

  // A tree handed over whole gives up its strings instead of copying them.
  auto owned = parse(R"({"language":"a long enough text to live outside the small-string buffer"})");
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(from_value<LanguageArgs>(std::move(*owned))->language,
            "a long enough text to live outside the small-string buffer");
}

// A field read and written by hand: a port given as a number or as decimal text.
struct Endpoint {
  std::uint16_t port = 0;
  static Status read_port(const Value& v, const ReadContext& c, std::uint16_t& out) {
    if (v.is_string()) {
      const std::string& s = v.as_string();
      // The order of the tests matters. Empty text would make stoul throw, the limit of five
      // characters keeps it from overflowing, and the digits check refuses the signs and blanks
      // that stoul would accept. Only then is the range tested: "70000" passes the first three and
      // fails the last.
      if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos || std::stoul(s) > 65535)
        return std::unexpected(c.invalid_value(v, "a port number"));
      out = static_cast<std::uint16_t>(std::stoul(s));
      return {};
    }
    // Anything but a string gets the ordinary u16 rules and wording, so -1 is answered with
    // "expected u16" rather than "a port number".
    return read_into(v, c, out);
  }
  // Writes text whichever form was read, so the number 8422 comes back as "8422" in quotes.
  static void write_port(Writer& w, const std::uint16_t& port) { w.string(std::to_string(port)); }
  static auto json_record() {
    return record("Endpoint",
                  field("port", &Endpoint::port).read_with(&Endpoint::read_port).write_with(&Endpoint::write_port));
  }
};

TEST(JsonReader, CustomFieldHooks) {
  EXPECT_EQ(outcome<Endpoint>(R"({"port":"8421"})"), R"({"port":"8421"})");
  EXPECT_EQ(outcome<Endpoint>(R"({"port":8422})"), R"({"port":"8422"})");
  EXPECT_EQ(outcome<Endpoint>(R"({"port":"x"})"),
            "error: invalid value: string \"x\", expected a port number at line 1 column 11");
  EXPECT_EQ(outcome<Endpoint>(R"({"port":-1})"),
            "error: invalid value: integer `-1`, expected u16 at line 1 column 10");
}

enum class Side { left, right };
// Two names, and one for Only below, reach the short wordings of the unknown-variant error that
// the four-name enum does not.
constexpr auto json_enum(Side) { return enumeration<Side>("Side", {{Side::left, "left"}, {Side::right, "right"}}); }
enum class Only { one };
constexpr auto json_enum(Only) { return enumeration<Only>("Only", {{Only::one, "one"}}); }

TEST(JsonReader, MapsVectorsAndShortEnums) {
  using IntMap = std::map<std::string, int>;
  // In a plain map a repeated key is no fault and the later value wins, unlike a declared field of
  // a record.
  EXPECT_EQ(from_text<IntMap>(R"({"b":1,"a":2,"b":3})").value(), (IntMap{{"a", 2}, {"b", 3}}));
  EXPECT_EQ(from_text<IntMap>(R"([1])").error().to_string(),
            "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(from_text<std::vector<std::optional<bool>>>("[true,null,false]").value(),
            (std::vector<std::optional<bool>>{true, std::nullopt, false}));
  // std::vector<bool> hands out proxy objects instead of bool references, so its elements cannot
  // be filled in place like those of other vectors. The row also shows that 1 does not count as
  // true.
  EXPECT_EQ(from_text<std::vector<bool>>("[1]").error().to_string(),
            "invalid type: integer `1`, expected a boolean at line 1 column 2");
  EXPECT_EQ(from_text<Side>(R"("up")").error().description, "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(from_text<Only>(R"("two")").error().description, "unknown variant `two`, expected `one`");
  EXPECT_EQ(from_text<Side>(R"("right")").value(), Side::right);
}

}  // namespace
}  // namespace tovix::json
