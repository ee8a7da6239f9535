// The strict reader and the writer: what the reader accepts, the writer writes back and the reader reads the same
// from it; a refusal read from text always says where; a parsed tree spans the whole text.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "tovix/base/json.hpp"

namespace {

using namespace tovix::json;
using tovix::fuzz::check;

enum class Gesture { tap, hold, swipe };
constexpr auto json_enum(Gesture) {
  using enum Gesture;
  return enumeration<Gesture>("Gesture", {{tap, "tap"}, {hold, "hold"}, {swipe, "swipe"}});
}

struct Point {
  double x = 0;
  float y = 0;
  static auto json_record() { return record("Point", field("x", &Point::x), field("y", &Point::y)).accept_array(); }
  // Compares by value, so a NaN coordinate would fail the round trip: NaN is not equal to itself.
  bool operator==(const Point&) const = default;
};

struct Mapping {
  std::string name;
  Gesture gesture = Gesture::tap;
  std::optional<Point> at;
  std::vector<Point> path;
  std::array<std::uint8_t, 4> report{};
  std::int16_t delta = 0;
  std::uint32_t count = 0;
  std::int64_t since = 0;
  std::vector<bool> flags;
  std::map<std::string, std::uint64_t> keys;
  std::optional<std::string> note;
  std::map<std::string, nlohmann::json> extra;
  static auto json_record() {
    using M = Mapping;
    // `delta` is given 7 as its default while the member itself starts at 0, so the two differ.
    // `note` has neither a default nor `omit_if_none`, unlike `at`, which is optional too.
    return record("Mapping", field("name", &M::name), field("gesture", &M::gesture).or_default(),
                  field("at", &M::at).omit_if_none(), field("path", &M::path).or_default(),
                  field("report", &M::report).or_default(), field("delta", &M::delta).or_default(7),
                  field("count", &M::count).or_default(), field("since", &M::since).or_default(),
                  field("flags", &M::flags).or_default(), field("keys", &M::keys).or_default(), field("note", &M::note))
        .keep_unknown(&M::extra);
  }
  // Takes in every member, `extra` included, so a member lost between writing and reading shows up
  // as a difference.
  bool operator==(const Mapping&) const = default;
};

struct Document {
  std::string schema_version;
  std::vector<Mapping> mappings;
  nlohmann::json settings;
  static auto json_record() {
    using D = Document;
    return record("Document", field("schemaVersion", &D::schema_version).or_default("1.0"),
                  field("mappings", &D::mappings), field("settings", &D::settings).or_default());
  }
  bool operator==(const Document&) const = default;
};

// True for empty text as well, which is the usual case after a value with nothing behind it.
bool only_space(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

void check_refusal(const ReadError& error, std::string_view text) {
  check(!error.description.empty(), "a refusal says what is wrong");
  check(error.position.has_value(), "a refusal read from text says where");
  const Position end = position_of(text, text.size());
  // Only the line is bounded, not the column. The check above aborts on a missing position, so it
  // can be dereferenced here.
  check(error.position->line >= 1 && error.position->line <= end.line, "the refusal's line is in the text");
}

// A refusal ends the check early and is no failure as long as it is well described; only text
// accepted as a T goes on to be written and read again.
template <class T>
void check_round_trip(std::string_view text) {
  auto read = from_text<T>(text);
  if (!read) {
    check_refusal(read.error(), text);
    return;
  }
  const std::string written = to_text(*read);
  auto again = from_text<T>(written);
  check(again.has_value(), "what the writer writes reads back");
  check(*again == *read, "it reads back as the same record");
  // Text is compared besides the records because equality can hide a change: -0.0 == 0.0 holds,
  // though the two may be written differently.
  check(to_text(*again) == written, "and writes the same text again");
  check(to_text(*read, Style::pretty) == to_text(*again, Style::pretty), "the pretty form agrees too");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovix::fuzz::text_of(data, size);

  auto tree = parse(text);
  if (tree) {
    // The offset is compared with the size first, since `substr` throws when it starts beyond the
    // end. For "1 " an offset of 1 leaves one space, which passes.
    check(tree->end_offset() <= text.size() && only_space(text.substr(tree->end_offset())),
          "nothing but white space follows the value");
    const std::string written = to_text(*tree);
    auto again = parse(written);
    check(again.has_value(), "a written tree parses");
    check(to_text(*again) == written, "and writes the same text again");
    // Only the kind of the outermost value is compared after this conversion, not its contents.
    const auto generic = Value::from_nlohmann(tree->to_nlohmann());
    check(generic.has_value() && generic->kind() == tree->kind(), "the generic form converts back, of the same kind");
  } else {
    check_refusal(tree.error(), text);
  }

  // These run whether or not the tree parsed, so malformed text must also be refused with a
  // position by each record reader.
  check_round_trip<Document>(text);
  check_round_trip<Mapping>(text);
  check_round_trip<std::vector<Point>>(text);
  return 0;
}
