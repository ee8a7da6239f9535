// The reader's texts: how a found value is described, and the fixed forms of the record faults.

#include "tovix/base/json_read.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "tovix/base/message_quote.hpp"

namespace tovix::json {

std::string ReadError::to_string() const {
  // Faults found in values that were read without their source text have no position, and give the
  // bare description.
  if (!position) return description;
  return fmt::format("{} at line {} column {}", description, position->line, position->column);
}

// The offset is a byte index into the source, turned into line and column only here, when a fault
// is built. Without a source it is ignored.
ReadError ReadContext::error_at(std::string description, std::uint32_t offset) const {
  ReadError e{std::move(description), std::nullopt};
  if (has_source_) e.position = position_of(source_, offset);
  return e;
}

// For a value of the wrong kind, such as a string where a number belongs. A value of the right
// kind that does not fit goes through invalid_value() instead.
ReadError ReadContext::invalid_type(const Value& value, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(value), expected), value);
}

ReadError ReadContext::invalid_value(const Value& value, std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", describe(value), expected), value);
}

namespace {

// A float as plain decimals, shortest digits that read back, with ".0" for whole numbers ("1.5", "3.0").
std::string plain_float(double d) {
  // The largest double takes 309 digits in fixed form and the tiniest ones about 325 decimals, so
  // any finite value fits and the result code needs no check.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // to_chars writes 3.0 as "3", which would read like an integer in the message; 1e2 becomes
  // "100.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::integer:
      return fmt::format("integer `{}`", value.as_int());
    case Value::Kind::unsigned_integer:
      return fmt::format("integer `{}`", value.as_uint());
    case Value::Kind::floating:
      return fmt::format("floating point `{}`", plain_float(value.as_double()));
    case Value::Kind::string:
      return "string " + quote_for_message(value.as_string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      return "map";
  }
  return "null";
}

namespace detail {

std::string integer_name(bool is_signed, std::size_t bytes) {
  return fmt::format("{}{}", is_signed ? 'i' : 'u', bytes * 8);
}

// Takes both integer kinds, since non-negative numbers arrive as unsigned_integer. out is written
// only on success.
Status read_signed(const Value& v, const ReadContext& c, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out) {
  switch (v.kind()) {
    case Value::Kind::integer:
      if (v.as_int() < min || v.as_int() > max) return std::unexpected(c.invalid_value(v, expected));
      out = v.as_int();
      return {};
    case Value::Kind::unsigned_integer:
      // Compared as unsigned before the cast: 9223372036854775808 would turn negative as an
      // int64_t and slip past a signed check. This needs max to be non-negative.
      if (v.as_uint() > static_cast<std::uint64_t>(max)) return std::unexpected(c.invalid_value(v, expected));
      out = static_cast<std::int64_t>(v.as_uint());
      return {};
    default:
      return std::unexpected(c.invalid_type(v, expected));
  }
}

Status read_unsigned(const Value& v, const ReadContext& c, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out) {
  switch (v.kind()) {
    // Value::integer() stores non-negative numbers as unsigned, so this kind means below zero and
    // no unsigned range can hold it. It is a bad value, not a bad type.
    case Value::Kind::integer:  // negative
      return std::unexpected(c.invalid_value(v, expected));
    case Value::Kind::unsigned_integer:
      if (v.as_uint() > max) return std::unexpected(c.invalid_value(v, expected));
      out = v.as_uint();
      return {};
    // Floats land here even when whole, so 3.0 is refused as a type.
    default:
      return std::unexpected(c.invalid_type(v, expected));
  }
}

// names must hold at least count entries and is not touched when count is 0. One name gives
// "expected `one`", two are joined by "or", and three or more become a comma list in the order
// given.
std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count) {
  std::string out = fmt::format("unknown variant `{}`, ", found);
  if (count == 0) return out + "there are no variants";
  if (count == 1) return out + fmt::format("expected `{}`", names[0]);
  if (count == 2) return out + fmt::format("expected `{}` or `{}`", names[0], names[1]);
  out += "expected one of ";
  for (std::size_t i = 0; i < count; ++i) out += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  return out;
}

std::string invalid_length(std::size_t found, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", found, expected);
}

std::string struct_with(std::string_view name, std::size_t members) {
  // Only exactly one member takes the singular, so 0 and 3 both read "elements".
  return fmt::format("struct {} with {} element{}", name, members, members == 1 ? "" : "s");
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

}  // namespace detail
}  // namespace tovix::json
