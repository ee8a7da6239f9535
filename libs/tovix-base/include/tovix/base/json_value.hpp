#pragma once
// A parsed JSON document as we read it: members keep the order and the duplicates of the text, numbers keep
// the integer / unsigned / float distinction, and every value remembers where it stood, so that records can be
// read from any part of a payload with the reader's own error positions. Parsing is strict (one value, nothing
// but whitespace after it, no byte-order mark, at most 127 nested arrays and objects). The conversion from
// nlohmann's values keeps the same limit, so the recursive walks over a tree (copying, converting, writing) stay
// shallow whatever the outside sent.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/json_error.hpp"

namespace tovix::json {

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

  // Values built in code (tests, adapters); they carry no position.
  Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value integer(std::int64_t i);  // negative numbers become `integer`, others `unsigned_integer`
  static Value unsigned_integer(std::uint64_t u);
  static Value floating(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> items);
  static Value object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_object() const { return kind_ == Kind::object; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_string() const { return kind_ == Kind::string; }
  bool is_number() const {
    return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::floating;
  }

  // Accessors; calling one for another kind is a programming error (checked by assertion in debug builds).
  bool as_bool() const;
  std::int64_t as_int() const;    // kind integer (always negative when parsed)
  std::uint64_t as_uint() const;  // kind unsigned_integer
  double as_double() const;       // any number kind, converted
  const std::string& as_string() const;
  std::span<const Value> items() const;
  std::span<const Member> members() const;
  std::vector<Value>& mutable_items();
  std::vector<Member>& mutable_members();
  std::string& mutable_string();

  // The last member with this exact key (a later duplicate wins, as in a map), or nullptr; nullptr too when
  // this is not an object.
  const Value* find(std::string_view key) const;

  // Byte offsets into the parsed text. `offset()` is where a fault of this value is reported: just after a
  // scalar, at the opening bracket of an array or object. `end_offset()` is just after the value.
  std::uint32_t offset() const { return offset_; }
  std::uint32_t end_offset() const { return end_; }
  void set_offsets(std::uint32_t offset, std::uint32_t end) {
    offset_ = offset;
    end_ = end;
  }

  // Conversion to nlohmann's generic value: objects become key-sorted maps where a later duplicate wins.
  nlohmann::json to_nlohmann() const;
  nlohmann::json to_nlohmann_moving();  // same, leaving strings of this tree empty
  // A value nested deeper than max_depth fails with "recursion limit exceeded" (no position), as its text would.
  static ReadResult<Value> from_nlohmann(const nlohmann::json& value);

 private:
  union Number {
    bool b;
    std::int64_t i;
    std::uint64_t u;
    double d;
  };
  // What the factories build: a scalar of its kind, or a string, an array or an object holding its content.
  Value(Kind kind, Number number);
  explicit Value(std::string text);
  explicit Value(std::vector<Value> items);
  explicit Value(std::vector<Member> members);

  Kind kind_ = Kind::null;
  Number number_{};
  std::uint32_t offset_ = 0;
  std::uint32_t end_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  std::uint32_t key_end = 0;  // just after the key's closing quote; duplicate keys are reported there
};

// Defined here, not in the class: building a Value needs Member complete.
inline Value Value::null() { return Value(); }

// Parses one complete JSON text. Syntax faults carry the reader's wording ("trailing characters", "EOF while
// parsing a value", "expected `,` or `]`", "recursion limit exceeded", ...) and their position.
ReadResult<Value> parse(std::string_view text);

// Line and column of a byte offset in `text` (see Position).
Position position_of(std::string_view text, std::size_t offset);

// The deepest nesting of arrays and objects that parse() accepts, the outermost counted.
inline constexpr std::size_t max_depth = 127;

}  // namespace tovix::json
