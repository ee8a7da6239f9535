#pragma once
// The strict record reader: typed values and declared records out of a parsed JSON value, with the reader's
// error texts ("missing field `x`", "duplicate field `x`", "invalid type: string \"a\", expected u32",
// "unknown variant `x`, expected one of `a`, `b`, `c`", "invalid length 0, expected struct LanguageArgs with
// 1 element", ...). Read from text, an error carries its line and column; read from an in-memory value, none.
//
//   auto args = json::from_value<LanguageArgs>(*payload.find("args"));   // no position
//   auto page = json::from_text<Paginated<ProfileSummary>>(body);       // " at line L column C"
//
// Reading into an existing object overwrites all of it. Custom types specialise ReadTraits<T>.

#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/json_error.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix::json {

// What a reader knows besides the value: the text it was parsed from (for positions) and whether the value's
// strings may be moved out (the tree is the reader's own and is dropped afterwards).
class ReadContext {
 public:
  ReadContext() = default;
  explicit ReadContext(std::string_view source, bool may_move = false)
      : source_(source), has_source_(true), may_move_(may_move) {}
  static ReadContext moving() {
    ReadContext c;
    c.may_move_ = true;
    return c;
  }

  bool may_move() const { return may_move_; }

  // A failure with this description reported at a byte offset of the source.
  ReadError error_at(std::string description, std::uint32_t offset) const;
  // A failure reported where faults of `value` are reported (see Value::offset()).
  ReadError error(std::string description, const Value& value) const {
    return error_at(std::move(description), value.offset());
  }
  // "invalid type: <what value is>, expected <expected>"
  ReadError invalid_type(const Value& value, std::string_view expected) const;
  // "invalid value: <what value is>, expected <expected>"
  ReadError invalid_value(const Value& value, std::string_view expected) const;

 private:
  std::string_view source_;
  bool has_source_ = false;
  bool may_move_ = false;
};

// The reader's words for what a value is: "integer `5`", "floating point `1.5`", "string \"abc\"",
// "boolean `true`", "null", "map", "sequence".
std::string describe(const Value& value);

// Reading of one type. Specialise for custom types: `static std::string expected()` names what is wanted
// ("a string", "u32", "struct Scene") and `static Status read(const Value&, const ReadContext&, T& out)`.
template <class T>
struct ReadTraits;

template <class T>
Status read_into(const Value& value, const ReadContext& context, T& out) {
  return ReadTraits<T>::read(value, context, out);
}

// Reads T from an in-memory value; errors carry no position.
template <class T>
ReadResult<T> from_value(const Value& value) {
  T out{};
  if (auto st = read_into(value, ReadContext(), out); !st) return std::unexpected(std::move(st.error()));
  return out;
}
// The same for a value that is no longer needed: its strings are moved, not copied.
template <class T>
ReadResult<T> from_value(Value&& value) {
  T out{};
  if (auto st = read_into(value, ReadContext::moving(), out); !st) return std::unexpected(std::move(st.error()));
  return out;
}
// Reads T from part of a document parsed from `source`; errors carry positions in `source`.
template <class T>
ReadResult<T> from_value_in(const Value& value, std::string_view source) {
  T out{};
  if (auto st = read_into(value, ReadContext(source), out); !st) return std::unexpected(std::move(st.error()));
  return out;
}
// Reads T from a generic value built at run time; errors carry no position.
template <class T>
ReadResult<T> from_nlohmann(const nlohmann::json& value) {
  auto tree = Value::from_nlohmann(value);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return from_value<T>(std::move(*tree));
}
// Parses exactly one JSON value (whitespace may follow, nothing else) and reads T from it.
template <class T>
ReadResult<T> from_text(std::string_view text) {
  auto tree = parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  T out{};
  if (auto st = read_into(*tree, ReadContext(text, true), out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

// ---- built-in types ---------------------------------------------------------------------------------------

namespace detail {
std::string integer_name(bool is_signed, std::size_t bytes);  // "u32", "i64", ...
Status read_signed(const Value& v, const ReadContext& c, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out);
Status read_unsigned(const Value& v, const ReadContext& c, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out);
std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t count);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string struct_with(std::string_view name, std::size_t members);  // "struct X with 2 elements"
}  // namespace detail

template <>
struct ReadTraits<bool> {
  static std::string expected() { return "a boolean"; }
  static Status read(const Value& v, const ReadContext& c, bool& out) {
    if (v.kind() != Value::Kind::boolean) return std::unexpected(c.invalid_type(v, expected()));
    out = v.as_bool();
    return {};
  }
};

template <std::integral I>
requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct ReadTraits<I> {
  static std::string expected() { return detail::integer_name(std::is_signed_v<I>, sizeof(I)); }
  static Status read(const Value& v, const ReadContext& c, I& out) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t wide = 0;
      auto st = detail::read_signed(v, c, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), expected(),
                                    wide);
      if (st) out = static_cast<I>(wide);
      return st;
    } else {
      std::uint64_t wide = 0;
      auto st = detail::read_unsigned(v, c, std::numeric_limits<I>::max(), expected(), wide);
      if (st) out = static_cast<I>(wide);
      return st;
    }
  }
};

template <std::floating_point F>
struct ReadTraits<F> {
  static std::string expected() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static Status read(const Value& v, const ReadContext& c, F& out) {
    if (!v.is_number()) return std::unexpected(c.invalid_type(v, expected()));
    const double d = v.as_double();
    // A number beyond the type's range would read as infinity, which the writer can only write as null.
    if (std::abs(d) > static_cast<double>(std::numeric_limits<F>::max()))
      return std::unexpected(c.invalid_value(v, expected()));
    out = static_cast<F>(d);
    return {};
  }
};

template <>
struct ReadTraits<std::string> {
  static std::string expected() { return "a string"; }
  static Status read(const Value& v, const ReadContext& c, std::string& out) {
    if (!v.is_string()) return std::unexpected(c.invalid_type(v, expected()));
    if (c.may_move())
      out = std::move(const_cast<Value&>(v).mutable_string());  // the tree is the reader's own
    else
      out = v.as_string();
    return {};
  }
};

template <class T>
struct ReadTraits<std::optional<T>> {
  static std::string expected() { return ReadTraits<T>::expected(); }
  static Status read(const Value& v, const ReadContext& c, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return read_into(v, c, out.emplace());
  }
};

template <class T>
struct ReadTraits<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Status read(const Value& v, const ReadContext& c, std::vector<T>& out) {
    if (!v.is_array()) return std::unexpected(c.invalid_type(v, expected()));
    out.clear();
    out.reserve(v.items().size());
    for (const Value& item : v.items()) {
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        if (auto st = read_into(item, c, b); !st) return st;
        out.push_back(b);
      } else {
        if (auto st = read_into(item, c, out.emplace_back()); !st) return st;
      }
    }
    return {};
  }
};

// Fixed-length arrays (a HID report, a transform matrix), with the reader's length wording.
template <class T, std::size_t N>
struct ReadTraits<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static Status read(const Value& v, const ReadContext& c, std::array<T, N>& out) {
    if (!v.is_array()) return std::unexpected(c.invalid_type(v, expected()));
    const auto items = v.items();
    if (items.size() != N)
      return std::unexpected(c.error("invalid length " + std::to_string(items.size()) + ", expected " + expected(), v));
    for (std::size_t i = 0; i < N; ++i) {
      if (auto st = read_into(items[i], c, out[i]); !st) return st;
    }
    return {};
  }
};

template <class T>
struct ReadTraits<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static Status read(const Value& v, const ReadContext& c, std::map<std::string, T>& out) {
    if (!v.is_object()) return std::unexpected(c.invalid_type(v, expected()));
    out.clear();
    for (const Member& m : v.members()) {
      T item{};
      if (auto st = read_into(m.value, c, item); !st) return st;
      out.insert_or_assign(m.key, std::move(item));  // a later duplicate wins
    }
    return {};
  }
};

// Any JSON value, kept as it is (integers stay integers, floats stay floats; objects become key-sorted).
template <>
struct ReadTraits<nlohmann::json> {
  static std::string expected() { return "any valid JSON value"; }
  static Status read(const Value& v, const ReadContext& c, nlohmann::json& out) {
    out = c.may_move() ? const_cast<Value&>(v).to_nlohmann_moving() : v.to_nlohmann();
    return {};
  }
};

// Our own tree, kept with member order, duplicates and positions.
template <>
struct ReadTraits<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static Status read(const Value& v, const ReadContext&, Value& out) {
    out = v;
    return {};
  }
};

template <Enumeration E>
struct ReadTraits<E> {
  static std::string expected() { return "enum " + std::string(json_enum(E{}).name); }
  static Status read(const Value& v, const ReadContext& c, E& out) {
    constexpr auto spec = json_enum(E{});
    if (!v.is_string()) return std::unexpected(c.invalid_type(v, expected()));
    const std::string& text = v.as_string();
    for (const auto& [value, name] : spec.values) {
      if (name == text) {
        out = value;
        return {};
      }
    }
    std::array<std::string_view, spec.values.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = spec.values[i].second;
    return std::unexpected(c.error(detail::unknown_variant(text, names.data(), names.size()), v));
  }
};

// ---- records ----------------------------------------------------------------------------------------------

namespace detail {

template <std::size_t I>
using Index = std::integral_constant<std::size_t, I>;

template <class F>
Status read_field_value(const F& f, const Value& v, const ReadContext& c, typename F::owner_type& out) {
  if constexpr (!std::is_same_v<typename F::read_hook_type, NoHook>) {
    return f.read_hook(v, c, out.*(f.member));
  } else {
    return ReadTraits<typename F::member_type>::read(v, c, out.*(f.member));
  }
}

// An absent field takes its default or none; a required one is missing (false).
template <class F>
bool fill_absent(const F& f, typename F::owner_type& out) {
  using M = typename F::member_type;
  switch (f.presence) {
    case Presence::required:
      return false;
    case Presence::optional:
      if constexpr (is_std_optional<M>::value) out.*(f.member) = std::nullopt;
      return true;
    case Presence::defaulted:
      if constexpr (std::is_same_v<typename F::default_type, NoDefault>)
        out.*(f.member) = M{};
      else
        out.*(f.member) = M(f.default_value);
      return true;
  }
  return false;
}

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

template <class Spec, std::size_t... I>
Status read_object(const Spec& spec, const Value& v, const ReadContext& c, typename Spec::record_type& out,
                   std::index_sequence<I...>) {
  constexpr bool keeps_extra = !std::is_same_v<typename Spec::extra_type, NoExtra>;
  std::bitset<sizeof...(I) + 1> seen;
  Status status;
  if constexpr (keeps_extra) (out.*(spec.extra)).clear();

  for (const Member& m : v.members()) {
    const auto take = [&]<std::size_t J>(Index<J>) {
      const auto& f = std::get<J>(spec.fields);
      if (f.key != m.key) return false;
      if (seen.test(J)) {
        status = std::unexpected(c.error_at(duplicate_field(f.key), m.key_end));
      } else {
        seen.set(J);
        status = read_field_value(f, m.value, c, out);
      }
      return true;
    };
    if ((take(Index<I>{}) || ...)) {
      if (!status) return status;
      continue;
    }
    if constexpr (keeps_extra) {
      using Map = std::remove_cvref_t<decltype(out.*(spec.extra))>;
      typename Map::mapped_type item{};
      if (auto st = read_into(m.value, c, item); !st) return st;
      (out.*(spec.extra)).insert_or_assign(m.key, std::move(item));  // a later duplicate wins
    }
  }

  // Absent fields, in declared order: the first required one is reported at the closing brace.
  const auto settle = [&]<std::size_t J>(Index<J>) {
    const auto& f = std::get<J>(spec.fields);
    if (seen.test(J) || fill_absent(f, out)) return true;
    status = std::unexpected(c.error_at(missing_field(f.key), v.end_offset()));
    return false;
  };
  (settle(Index<I>{}) && ...);
  return status;
}

template <class Spec, std::size_t... I>
Status read_array(const Spec& spec, const Value& v, const ReadContext& c, typename Spec::record_type& out,
                  std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  const auto items = v.items();
  Status status;
  const auto take = [&]<std::size_t J>(Index<J>) {
    const auto& f = std::get<J>(spec.fields);
    if (J < items.size()) {
      status = read_field_value(f, items[J], c, out);
      return status.has_value();
    }
    if (fill_absent(f, out)) return true;
    status = std::unexpected(c.error_at(invalid_length(items.size(), struct_with(spec.name, n)), v.end_offset()));
    return false;
  };
  if (!(take(Index<I>{}) && ...)) return status;
  if (items.size() > n)
    return std::unexpected(c.error_at(invalid_length(items.size(), "fewer elements in array"), v.end_offset()));
  return {};
}

}  // namespace detail

template <Record T>
struct ReadTraits<T> {
  static std::string expected() { return "struct " + std::string(RecordOf<T>::get().name); }
  static Status read(const Value& v, const ReadContext& c, T& out) {
    const auto spec = RecordOf<T>::get();
    static_assert(!has_computed_v<decltype(spec.fields)>, "a record with a computed member is written only");
    constexpr std::size_t n = std::tuple_size_v<decltype(spec.fields)>;
    if (v.is_object()) return detail::read_object(spec, v, c, out, std::make_index_sequence<n>());
    if (v.is_array() && spec.array_form) return detail::read_array(spec, v, c, out, std::make_index_sequence<n>());
    return std::unexpected(c.invalid_type(v, expected()));
  }
};

}  // namespace tovix::json
