#pragma once
// Declaring a JSON record once: its name, its fields in declared order (key, member, and whether the field is
// required, has a default, or is optional) and a few record-wide choices. The same declaration drives reading
// (json_read.hpp) and writing (json_write.hpp).
//
//   struct LanguageArgs {
//     std::string language;
//     static auto json_record() {
//       return json::record("LanguageArgs", json::field("language", &LanguageArgs::language)).accept_array();
//     }
//   };
//
// A field whose member is std::optional is optional: absent and null both read as none; it is written as null
// when none unless `.omit_if_none()` (`.omit_if_empty()` leaves out an empty text or list the same way). Any other field is required unless `.or_default(...)` names its default
// (`.or_default()` alone is the value-initialised member). Enumerations are declared by an ADL-found function:
//
//   constexpr auto json_enum(Recommendation) {
//     using enum Recommendation;
//     return json::enumeration<Recommendation>("Recommendation", {{recommended, "recommended"}, {locked, "locked"}});
//   }

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tovix::json {

struct NoDefault {};
struct NoHook {};
struct NoExtra {};

enum class Presence : unsigned char { required, defaulted, optional };
enum class WhenNone : unsigned char { null, omit, omit_empty };

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

// One field of a record. Build it with `field(key, &Owner::member)` and the modifiers below.
template <class Owner, class M, class Default = NoDefault, class ReadHook = NoHook, class WriteHook = NoHook>
struct Field {
  using owner_type = Owner;
  using member_type = M;
  using default_type = Default;
  using read_hook_type = ReadHook;
  using write_hook_type = WriteHook;

  std::string_view key;
  M Owner::*member;
  Presence presence;
  WhenNone when_none = WhenNone::null;
  Default default_value{};
  ReadHook read_hook{};
  WriteHook write_hook{};

  // Absent (or past the end of the array form) reads as `value` converted to the member's type.
  template <class D>
  constexpr Field<Owner, M, D, ReadHook, WriteHook> or_default(D value) const {
    return {key, member, Presence::defaulted, when_none, std::move(value), read_hook, write_hook};
  }
  // Absent reads as the value-initialised member.
  constexpr Field or_default() const {
    Field copy = *this;
    copy.presence = Presence::defaulted;
    return copy;
  }
  // An optional field that is none is left out when written, instead of being written as null.
  constexpr Field omit_if_none() const {
    Field copy = *this;
    copy.when_none = WhenNone::omit;
    return copy;
  }
  // A member that is empty (an empty text or list) is left out when written.
  constexpr Field omit_if_empty() const {
    Field copy = *this;
    copy.when_none = WhenNone::omit_empty;
    return copy;
  }
  // Custom reading of a present value: `Status hook(const Value&, const ReadContext&, M& out)`.
  template <class F>
  constexpr Field<Owner, M, Default, F, WriteHook> read_with(F hook) const {
    return {key, member, presence, when_none, default_value, hook, write_hook};
  }
  // Custom writing of the value (the key is already written): `void hook(Writer&, const M&)`.
  template <class F>
  constexpr Field<Owner, M, Default, ReadHook, F> write_with(F hook) const {
    return {key, member, presence, when_none, default_value, read_hook, hook};
  }
};

template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member) {
  return {key, member, is_std_optional<M>::value ? Presence::optional : Presence::required};
}

// A member that only writing knows: its value is `value_of(record)` (a constant, a text derived from other
// members). A record holding one is written only, never read.
template <class Owner, class F>
struct Computed {
  using owner_type = Owner;
  std::string_view key;
  F value_of;
};

template <class Owner, class F>
constexpr Computed<Owner, F> computed(std::string_view key, F value_of) {
  return {key, std::move(value_of)};
}

// A member whose value is always `value` ("kind": "status", "dryRun": true).
template <class Owner, class V>
constexpr auto constant(std::string_view key, V value) {
  return computed<Owner>(key, [value](const Owner&) { return value; });
}

template <class F>
struct is_computed : std::false_type {};
template <class Owner, class F>
struct is_computed<Computed<Owner, F>> : std::true_type {};
template <class Tuple>
inline constexpr bool has_computed_v = false;
template <class... Fields>
inline constexpr bool has_computed_v<std::tuple<Fields...>> = (is_computed<Fields>::value || ...);

// A record: its name (for "struct Name" in error texts), its fields, and options.
template <class T, class Extra, class... Fields>
struct RecordSpec {
  using record_type = T;
  using extra_type = Extra;
  std::string_view name;
  std::tuple<Fields...> fields;
  Extra extra{};
  bool array_form = false;

  // Also read the record from a JSON array holding the members in declared order.
  constexpr RecordSpec accept_array() const {
    RecordSpec copy = *this;
    copy.array_form = true;
    return copy;
  }
  // Keep every member whose key is no field in this map (a later duplicate wins); written after the fields in
  // ascending byte order of key. The map's values are usually nlohmann::json.
  template <class Map>
  constexpr RecordSpec<T, Map T::*, Fields...> keep_unknown(Map T::*member) const {
    return {name, fields, member, array_form};
  }
};

template <class First, class... Rest>
constexpr RecordSpec<typename First::owner_type, NoExtra, First, Rest...> record(std::string_view name, First first,
                                                                                 Rest... rest) {
  static_assert((std::is_same_v<typename First::owner_type, typename Rest::owner_type> && ...),
                "all fields of a record belong to one type");
  return {name, std::tuple<First, Rest...>(std::move(first), std::move(rest)...), NoExtra{}, false};
}

// A record with no fields at all (any object reads, and it writes as {}).
template <class T>
constexpr RecordSpec<T, NoExtra> empty_record(std::string_view name) {
  return {name, {}, NoExtra{}, false};
}

// How a type is declared as a record: by default its static `json_record()`; specialise for types you cannot
// change.
template <class T>
struct RecordOf;
template <class T>
requires requires { T::json_record(); }
struct RecordOf<T> {
  static auto get() { return T::json_record(); }
};
template <class T>
concept Record = requires {
  RecordOf<T>::get();
};

// An enumeration read and written by text, compared byte for byte.
template <class E, std::size_t N>
struct EnumSpec {
  std::string_view name;
  std::array<std::pair<E, std::string_view>, N> values;
};

template <class E, std::size_t N>
constexpr EnumSpec<E, N> enumeration(std::string_view name, const std::pair<E, std::string_view> (&values)[N]) {
  EnumSpec<E, N> spec{name, {}};
  for (std::size_t i = 0; i < N; ++i) spec.values[i] = values[i];
  return spec;
}

template <class E>
concept Enumeration = std::is_enum_v<E> && requires(E e) {
  json_enum(e);
};

}  // namespace tovix::json
