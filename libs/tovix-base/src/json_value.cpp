// The parsed tree and the strict parser on nlohmann's SAX interface. nlohmann does the lexing and the grammar;
// we build the tree, note where each value stood, keep the nesting limit, and turn nlohmann's faults into the
// reader's own wording and position.

#include "tovix/base/json_value.hpp"

#include <cassert>
#include <cstddef>
#include <iterator>
#include <utility>

namespace tovix::json {

Value::Value(Kind kind, Number number) : kind_(kind), number_(number) {}
Value::Value(std::string text) : kind_(Kind::string), text_(std::move(text)) {}
Value::Value(std::vector<Value> items) : kind_(Kind::array), items_(std::move(items)) {}
Value::Value(std::vector<Member> members) : kind_(Kind::object), members_(std::move(members)) {}

Value Value::boolean(bool b) { return {Kind::boolean, {.b = b}}; }
Value Value::integer(std::int64_t i) {
  if (i >= 0) return unsigned_integer(static_cast<std::uint64_t>(i));
  return {Kind::integer, {.i = i}};
}
Value Value::unsigned_integer(std::uint64_t u) { return {Kind::unsigned_integer, {.u = u}}; }
Value Value::floating(double d) { return {Kind::floating, {.d = d}}; }
Value Value::string(std::string s) { return Value(std::move(s)); }
Value Value::array(std::vector<Value> items) { return Value(std::move(items)); }
Value Value::object(std::vector<Member> members) { return Value(std::move(members)); }

bool Value::as_bool() const {
  assert(kind_ == Kind::boolean);
  return number_.b;
}
std::int64_t Value::as_int() const {
  assert(kind_ == Kind::integer);
  return number_.i;
}
std::uint64_t Value::as_uint() const {
  assert(kind_ == Kind::unsigned_integer);
  return number_.u;
}
double Value::as_double() const {
  switch (kind_) {
    case Kind::integer:
      return static_cast<double>(number_.i);
    case Kind::unsigned_integer:
      return static_cast<double>(number_.u);
    default:
      assert(kind_ == Kind::floating);
      return number_.d;
  }
}
const std::string& Value::as_string() const {
  assert(kind_ == Kind::string);
  return text_;
}
std::span<const Value> Value::items() const { return items_; }
std::span<const Member> Value::members() const { return members_; }
std::vector<Value>& Value::mutable_items() { return items_; }
std::vector<Member>& Value::mutable_members() { return members_; }
std::string& Value::mutable_string() { return text_; }

const Value* Value::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

namespace {

template <bool Moving, class V>
nlohmann::json convert(V& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return nullptr;
    case Value::Kind::boolean:
      return v.as_bool();
    case Value::Kind::integer:
      return v.as_int();
    case Value::Kind::unsigned_integer:
      return v.as_uint();
    case Value::Kind::floating:
      return v.as_double();
    case Value::Kind::string:
      if constexpr (Moving)
        return std::move(v.mutable_string());
      else
        return v.as_string();
    case Value::Kind::array: {
      nlohmann::json out = nlohmann::json::array();
      auto& items = out.get_ref<nlohmann::json::array_t&>();
      if constexpr (Moving) {
        items.reserve(v.mutable_items().size());
        for (auto& item : v.mutable_items()) items.push_back(convert<true>(item));
      } else {
        items.reserve(v.items().size());
        for (const auto& item : v.items()) items.push_back(convert<false>(item));
      }
      return out;
    }
    case Value::Kind::object: {
      nlohmann::json out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      if constexpr (Moving) {
        for (auto& m : v.mutable_members()) members.insert_or_assign(m.key, convert<true>(m.value));
      } else {
        for (const auto& m : v.members()) members.insert_or_assign(m.key, convert<false>(m.value));
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json Value::to_nlohmann() const { return convert<false>(*this); }
nlohmann::json Value::to_nlohmann_moving() { return convert<true>(*this); }

namespace {

// nlohmann builds and frees its values without recursion, so an outside value can nest as deeply as its text
// did; the walk over it stops at the reader's nesting limit.
ReadResult<Value> from_nlohmann_at(const nlohmann::json& j, std::size_t depth) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return Value::boolean(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::integer(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value::unsigned_integer(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Value::floating(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::string(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      if (depth == max_depth) return std::unexpected(ReadError{"recursion limit exceeded", std::nullopt});
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& item : j) {
        auto value = from_nlohmann_at(item, depth + 1);
        if (!value) return value;
        items.push_back(std::move(*value));
      }
      return Value::array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      if (depth == max_depth) return std::unexpected(ReadError{"recursion limit exceeded", std::nullopt});
      std::vector<Member> members;
      members.reserve(j.size());
      for (const auto& [k, v] : j.items()) {
        auto value = from_nlohmann_at(v, depth + 1);
        if (!value) return value;
        members.push_back(Member{k, std::move(*value), 0});
      }
      return Value::object(std::move(members));
    }
    default:
      return Value::null();
  }
}

}  // namespace

ReadResult<Value> Value::from_nlohmann(const nlohmann::json& j) { return from_nlohmann_at(j, 0); }

Position position_of(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position p{1, 0};
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++p.line;
      p.column = 0;
    } else if ((c & 0xC0) != 0x80) {  // count characters, not UTF-8 continuation bytes
      ++p.column;
    }
  }
  return p;
}

namespace {

// nlohmann pulls the text through this iterator; the shared cursor tells the tree builder how far the lexer
// has read at each SAX event. nlohmann's lexer takes a NUL byte for the end of the input, which would accept
// anything after it; the iterator hands it a control character instead, which it refuses wherever it stands,
// exactly as a NUL must be refused (inside a string too: raw control characters are never allowed there).
struct Cursor {
  const char* at;
  const char* end;
};

class CursorIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  CursorIterator(Cursor* cursor, bool is_end) : cursor_(cursor), is_end_(is_end) {}
  reference operator*() const { return *cursor_->at == '\0' ? '\x01' : *cursor_->at; }
  CursorIterator& operator++() {
    ++cursor_->at;
    return *this;
  }
  CursorIterator operator++(int) {
    CursorIterator before = *this;
    ++cursor_->at;
    return before;
  }
  bool operator==(const CursorIterator& other) const { return at_end() == other.at_end(); }

 private:
  bool at_end() const { return is_end_ || cursor_->at == cursor_->end; }
  Cursor* cursor_;
  bool is_end_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

class TreeBuilder {
 public:
  using json_t = nlohmann::json;
  using number_integer_t = json_t::number_integer_t;
  using number_unsigned_t = json_t::number_unsigned_t;
  using number_float_t = json_t::number_float_t;
  using string_t = json_t::string_t;
  using binary_t = json_t::binary_t;

  TreeBuilder(std::string_view text, const Cursor& cursor) : text_(text), cursor_(cursor) {}

  bool null() { return scalar(Value::null(), read()); }
  bool boolean(bool b) { return scalar(Value::boolean(b), read()); }
  bool number_integer(number_integer_t i) { return scalar(Value::integer(i), number_end()); }
  bool number_unsigned(number_unsigned_t u) { return scalar(Value::unsigned_integer(u), number_end()); }
  bool number_float(number_float_t d, const string_t&) { return scalar(Value::floating(d), number_end()); }
  bool string(string_t& s) { return scalar(Value::string(std::move(s)), read()); }
  bool binary(binary_t&) { return false; }  // JSON text never holds binary values

  bool start_object(std::size_t) { return open(Value::object({})); }
  bool start_array(std::size_t) { return open(Value::array({})); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    const auto at = read();
    stack_.back().mutable_members().push_back(Member{std::move(k), Value(), at});
    last_end_ = at;
    last_ = Event::key;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex);

  Value take_root() { return std::move(root_); }
  ReadError take_error() { return std::move(error_); }

 private:
  enum class Event { none, open, key, value };

  std::uint32_t read() const { return static_cast<std::uint32_t>(cursor_.at - text_.data()); }
  // The lexer reads past a number to see that it ended, so its end is found in the text: it starts where a
  // value starts and runs as far as the number grammar allows.
  std::uint32_t number_end() const {
    std::size_t i = refused_token_start(true);
    const auto digits = [&] {
      while (i < text_.size() && is_digit(text_[i])) ++i;
    };
    if (i < text_.size() && text_[i] == '-') ++i;
    if (i < text_.size() && text_[i] == '0')
      ++i;
    else
      digits();
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      digits();
    }
    if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      digits();
    }
    return static_cast<std::uint32_t>(i);
  }

  bool scalar(Value v, std::uint32_t end) {
    v.set_offsets(end, end);
    last_end_ = end;
    last_ = Event::value;
    attach(std::move(v));
    return true;
  }
  bool open(Value v) {
    const auto at = read();
    if (stack_.size() >= max_depth) {
      fail("recursion limit exceeded", at);
      return false;
    }
    v.set_offsets(at - 1, at - 1);
    stack_.push_back(std::move(v));
    last_end_ = at;
    last_ = Event::open;
    return true;
  }
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    const auto at = read();
    v.set_offsets(v.offset(), at);
    last_end_ = at;
    last_ = Event::value;
    attach(std::move(v));
    return true;
  }
  void attach(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().is_array()) {
      stack_.back().mutable_items().push_back(std::move(v));
    } else {
      stack_.back().mutable_members().back().value = std::move(v);
    }
  }

  void fail(std::string description, std::size_t offset) {
    if (offset > text_.size()) offset = text_.size();
    error_ = ReadError{std::move(description), position_of(text_, offset)};
  }

  std::size_t skip_space(std::size_t i) const {
    while (i < text_.size() && is_space(text_[i])) ++i;
    return i;
  }
  // Where the next token starts, found from the last token we saw: the separator that the grammar consumed
  // after a key or a value is passed over when a value or a key comes next.
  std::size_t refused_token_start(bool wanted_value_or_key) const {
    std::size_t i = skip_space(last_end_);
    if (wanted_value_or_key && (last_ == Event::key || last_ == Event::value) && i < text_.size() &&
        (text_[i] == ',' || text_[i] == ':'))
      i = skip_space(i + 1);
    return i;
  }
  // A number glued to the one before it, as in 01: one bad number for the reader.
  bool glued_number(std::size_t start) const {
    return start > 0 && start < text_.size() && is_digit(text_[start]) && is_digit(text_[start - 1]);
  }

  std::string_view text_;
  const Cursor& cursor_;
  std::vector<Value> stack_;
  Value root_;
  ReadError error_;
  std::uint32_t last_end_ = 0;
  Event last_ = Event::none;
};

// nlohmann reports a refused token as "syntax error while parsing <context> - unexpected <token>; expected
// <token>", a lexer fault as "... - <lexer message>; last read: '<text>'...", and a float overflow as error 406.
bool TreeBuilder::parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
  const std::string_view what = ex.what();
  const std::size_t len = text_.size();
  const bool at_eof = position > len;

  if (ex.id == 406) {
    fail("number out of range", position);
    return false;
  }

  std::string_view lexer_message;
  const auto last_read = what.find("; last read: '");
  const bool lexer_fault = last_read != std::string_view::npos;
  if (lexer_fault) {
    const auto dash = what.find(" - ");
    lexer_message = what.substr(dash + 3, last_read - dash - 3);
  }
  const bool end_of_input = !lexer_fault && contains(what, "unexpected end of input");
  const auto start_of = [&](bool wanted_value_or_key) -> std::size_t {
    return end_of_input ? len : refused_token_start(wanted_value_or_key);
  };
  // serde-style positions point at the offending character, counted as read.
  const auto refuse = [&](const char* description, std::size_t start) {
    fail(description, end_of_input ? len : start + 1);
    return false;
  };
  const auto lexer_words = [&]() -> const char* {
    const std::string_view m = lexer_message;
    if (contains(m, "missing closing quote")) return "EOF while parsing a string";
    if (contains(m, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (contains(m, "after backslash") || contains(m, "4 hex digits"))
      return at_eof ? "EOF while parsing a string" : "invalid escape";
    if (contains(m, "surrogate")) return "lone leading surrogate in hex escape";
    if (contains(m, "UTF-8")) return "invalid unicode code point";
    if (contains(m, "invalid number")) return at_eof ? "EOF while parsing a value" : "invalid number";
    if (at_eof) return "EOF while parsing a value";
    const auto start = refused_token_start(true);
    if (start < len && (text_[start] == 't' || text_[start] == 'f' || text_[start] == 'n')) return "expected ident";
    return "expected value";
  };

  if (what.ends_with("; expected end of input")) {
    const auto start = start_of(false);
    return refuse(glued_number(start) ? "invalid number" : "trailing characters", start);
  }
  if (contains(what, "while parsing object key")) {
    if (end_of_input)
      return refuse(last_ == Event::open ? "EOF while parsing an object" : "EOF while parsing a value", len);
    const auto start = start_of(true);
    if (lexer_fault && start < len && text_[start] == '"') {
      fail(lexer_words(), position);
      return false;
    }
    if (start < len && text_[start] == '}' && last_ == Event::value) return refuse("trailing comma", start);
    return refuse("key must be a string", start);
  }
  if (contains(what, "while parsing object separator")) {
    if (end_of_input) return refuse("EOF while parsing an object", len);
    return refuse("expected `:`", start_of(false));
  }
  if (contains(what, "while parsing array")) {
    if (end_of_input) return refuse("EOF while parsing a list", len);
    const auto start = start_of(false);
    return refuse(glued_number(start) ? "invalid number" : "expected `,` or `]`", start);
  }
  if (contains(what, "while parsing object")) {
    if (end_of_input) return refuse("EOF while parsing an object", len);
    const auto start = start_of(false);
    return refuse(glued_number(start) ? "invalid number" : "expected `,` or `}`", start);
  }
  // A value was wanted; right after "[" the reader is still in the list.
  if (end_of_input) return refuse(last_ == Event::open ? "EOF while parsing a list" : "EOF while parsing a value", len);
  if (lexer_fault) {
    fail(lexer_words(), position);
    return false;
  }
  const auto start = start_of(true);
  if (start < len && text_[start] == ']' && last_ == Event::value) return refuse("trailing comma", start);
  return refuse(glued_number(start) ? "invalid number" : "expected value", start);
}

}  // namespace

ReadResult<Value> parse(std::string_view text) {
  // nlohmann skips a byte-order mark; the reader refuses one like any other stray character.
  if (text.starts_with("\xEF")) return std::unexpected(ReadError{"expected value", Position{1, 1}});
  Cursor cursor{text.data(), text.data() + text.size()};
  TreeBuilder builder(text, cursor);
  const bool ok = nlohmann::json::sax_parse(CursorIterator(&cursor, false), CursorIterator(&cursor, true), &builder,
                                            nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(builder.take_error());
  return builder.take_root();
}

}  // namespace tovix::json
