#pragma once
// The JSON writer: records in declared order, generic objects (nlohmann::json) with keys in byte order, compact
// by default or in the pretty two-space form. Strings are escaped as \" \\ \b \t \n \f \r and \u00xx (lower-case)
// for the other controls; "/" and non-ASCII stay as they are; invalid UTF-8 becomes U+FFFD. Floats are written in
// the shortest form that reads back to the same double, keeping ".0" (2.0, 1000.0, 1e20, 1.5e-7); a non-finite
// float is written as null. Writing never fails.
//
//   json::Writer w;                       // a request body assembled member by member
//   w.begin_object();
//   w.member("name", config.name);
//   w.member("configData", config);      // a declared record, in declared order
//   w.end_object();
//   std::string body = w.take();
//
//   std::string text = json::to_text(state, json::Style::pretty);
//
// Custom types specialise WriteTraits<T> with `static void write(Writer&, const T&)`.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/json_record.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix::json {

enum class Style { compact, pretty };

class Writer;

template <class T>
struct WriteTraits;

class Writer {
 public:
  explicit Writer(Style style = Style::compact) : style_(style) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void floating(double d);
  void string(std::string_view s);
  // Pre-written JSON text, inserted as one value unchanged (the caller vouches for it).
  void raw(std::string_view json_text);

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  template <class T>
  void value(const T& v) {
    WriteTraits<T>::write(*this, v);
  }
  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void new_line();

  Style style_;
  std::string out_;
  std::vector<std::uint32_t> counts_;  // members or elements written so far, per open container
  bool after_key_ = false;
};

// The whole value as JSON text.
template <class T>
std::string to_text(const T& value, Style style = Style::compact) {
  Writer w(style);
  w.value(value);
  return w.take();
}

// How a string's backspace and form feed are written: "\b" and "\f" (the writer's own form), or as the other
// control characters are, "\u0008" and "\u000c" (where a text form asks for only \t \n \r by name).
enum class Controls { named, hex };

// `text` as a JSON string, escaped as the writer escapes strings, invalid UTF-8 replaced by U+FFFD.
std::string quoted_string(std::string_view text, Controls controls = Controls::named);

// The text with every invalid UTF-8 sequence (each maximal invalid part) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are UTF-8 throughout (no overlong forms, surrogates or code points past U+10FFFF): the texts
// that lossy_utf8 leaves as they are.
bool is_utf8(std::string_view bytes);

// The shortest text that reads back to `d`, with ".0" kept for whole numbers (1000.0, 1e20, 1.5e-7).
std::string format_float(double d);

// ---- built-in types ---------------------------------------------------------------------------------------

template <>
struct WriteTraits<bool> {
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <std::integral I>
requires(!std::is_same_v<I, bool>) struct WriteTraits<I> {
  static void write(Writer& w, I i) {
    if constexpr (std::is_signed_v<I>)
      w.integer(i);
    else
      w.unsigned_integer(i);
  }
};

template <std::floating_point F>
struct WriteTraits<F> {
  static void write(Writer& w, F f) { w.floating(static_cast<double>(f)); }
};

template <>
struct WriteTraits<std::string> {
  static void write(Writer& w, const std::string& s) { w.string(s); }
};
template <>
struct WriteTraits<std::string_view> {
  static void write(Writer& w, std::string_view s) { w.string(s); }
};
template <std::size_t N>
struct WriteTraits<char[N]> {
  static void write(Writer& w, const char (&s)[N]) { w.string(std::string_view(s)); }
};
template <>
struct WriteTraits<const char*> {
  static void write(Writer& w, const char* s) { w.string(s); }
};
template <>
struct WriteTraits<std::nullptr_t> {
  static void write(Writer& w, std::nullptr_t) { w.null(); }
};

template <class T>
struct WriteTraits<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      w.value(*v);
    else
      w.null();
  }
};

template <class T>
struct WriteTraits<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) w.value(static_cast<const T&>(item));
    w.end_array();
  }
};

// Fixed-length arrays, written as the sequence the reader takes back.
template <class T, std::size_t N>
struct WriteTraits<std::array<T, N>> {
  static void write(Writer& w, const std::array<T, N>& items) {
    w.begin_array();
    for (const auto& item : items) w.value(item);
    w.end_array();
  }
};

template <class T>
struct WriteTraits<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& map) {
    w.begin_object();
    for (const auto& [k, v] : map) w.member(k, v);
    w.end_object();
  }
};

// The alternative held, written as itself.
template <class... Ts>
struct WriteTraits<std::variant<Ts...>> {
  static void write(Writer& w, const std::variant<Ts...>& v) {
    std::visit([&](const auto& alternative) { w.value(alternative); }, v);
  }
};

// Generic values: nlohmann::json (keys in byte order) and nlohmann::ordered_json (keys as inserted).
template <class Json>
requires nlohmann::detail::is_basic_json<Json>::value struct WriteTraits<Json> {
  static void write(Writer& w, const Json& j) {
    switch (j.type()) {
      case nlohmann::json::value_t::object:
        w.begin_object();
        for (const auto& [k, v] : j.items()) w.member(k, v);
        w.end_object();
        return;
      case nlohmann::json::value_t::array:
        w.begin_array();
        for (const auto& v : j) w.value(v);
        w.end_array();
        return;
      case nlohmann::json::value_t::string:
        w.string(j.template get_ref<const typename Json::string_t&>());
        return;
      case nlohmann::json::value_t::boolean:
        w.boolean(j.template get<bool>());
        return;
      case nlohmann::json::value_t::number_integer:
        w.integer(j.template get<std::int64_t>());
        return;
      case nlohmann::json::value_t::number_unsigned:
        w.unsigned_integer(j.template get<std::uint64_t>());
        return;
      case nlohmann::json::value_t::number_float:
        w.floating(j.template get<double>());
        return;
      default:  // null, and the binary / discarded kinds that JSON text never holds
        w.null();
        return;
    }
  }
};

// Our own tree, members in the order (and with the duplicates) it holds.
template <>
struct WriteTraits<Value> {
  static void write(Writer& w, const Value& v);
};

template <Enumeration E>
struct WriteTraits<E> {
  static void write(Writer& w, E e) {
    constexpr auto spec = json_enum(E{});
    for (const auto& [value, name] : spec.values) {
      if (value == e) {
        w.string(name);
        return;
      }
    }
    w.null();  // a value outside the declaration
  }
};

// A field's write hook for an enumeration named by its ADL-found `json_name(value)`.
inline constexpr auto write_json_name = [](Writer& w, auto value) { w.string(json_name(value)); };

// ---- records ----------------------------------------------------------------------------------------------

namespace detail {

template <class F, class Owner>
void write_field(Writer& w, const F& f, const Owner& record) {
  if constexpr (is_computed<F>::value) {
    w.member(f.key, f.value_of(record));
  } else {
    const auto& m = record.*(f.member);
    if constexpr (is_std_optional<typename F::member_type>::value) {
      if (!m) {
        if (f.when_none == WhenNone::null) {
          w.key(f.key);
          w.null();
        }
        return;
      }
    }
    if constexpr (requires { m.empty(); }) {
      if (f.when_none == WhenNone::omit_empty && m.empty()) return;
    }
    w.key(f.key);
    if constexpr (!std::is_same_v<typename F::write_hook_type, NoHook>)
      f.write_hook(w, m);
    else
      w.value(m);
  }
}

}  // namespace detail

// The members of `record` as `spec` declares them, into an object the caller has begun: a record's fields among
// others of a request body, or a form of the record other than its own declaration (another key style, a
// secret left out).
template <class T, class Extra, class... Fields>
void write_members(Writer& w, const T& record, const RecordSpec<T, Extra, Fields...>& spec) {
  std::apply([&](const auto&... f) { (detail::write_field(w, f, record), ...); }, spec.fields);
  if constexpr (!std::is_same_v<Extra, NoExtra>) {
    for (const auto& [k, v] : record.*(spec.extra)) {
      // A key of a typed field always belongs to that field.
      const bool typed = std::apply([&](const auto&... f) { return ((f.key == k) || ...); }, spec.fields);
      if (!typed) w.member(k, v);
    }
  }
}

template <Record T>
void write_members(Writer& w, const T& record) {
  write_members(w, record, RecordOf<T>::get());
}

// The record as one object in the form `spec` declares.
template <class T, class Extra, class... Fields>
void write_record(Writer& w, const T& record, const RecordSpec<T, Extra, Fields...>& spec) {
  w.begin_object();
  write_members(w, record, spec);
  w.end_object();
}

template <class T, class Extra, class... Fields>
std::string to_text(const T& record, const RecordSpec<T, Extra, Fields...>& spec, Style style = Style::compact) {
  Writer w(style);
  write_record(w, record, spec);
  return w.take();
}

template <Record T>
struct WriteTraits<T> {
  static void write(Writer& w, const T& record) { write_record(w, record, RecordOf<T>::get()); }
};

}  // namespace tovix::json
