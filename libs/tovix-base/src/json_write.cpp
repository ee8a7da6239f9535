// The writer's text forms: string escapes with invalid UTF-8 replaced, shortest floats, compact and pretty
// layout.

#include "tovix/base/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tovix::json {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at s[i], or 0 with `bad` set to the length of its maximal invalid part.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong two-byte forms, and nothing from
  // F5 up is a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // E0 followed by a byte below A0 would spell a code point under U+0800, which fits in two
    // bytes. The F0 and F4 limits likewise bar overlong four-byte forms and values past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  // k counts the accepted bytes, lead included, so on a break it is the length of the invalid part
  // and at least 1, which keeps the callers' loops moving. For E4 B8 'x' the loop breaks at k = 2,
  // so one replacement covers two bytes and 'x' is read afresh.
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const unsigned char c = byte(i + k);
    const unsigned char lo = k == 1 ? low : 0x80;
    const unsigned char hi = k == 1 ? high : 0xBF;
    if (c < lo || c > hi) break;
  }
  if (k == need + 1) return k;
  bad = k;
  return 0;
}

// Copies the UTF-8 sequence at s[i] (a byte of 0x80 or more), or U+FFFD for its invalid part; returns the next
// index.
std::size_t append_utf8(std::string& out, std::string_view s, std::size_t i) {
  std::size_t bad = 0;
  if (const auto n = utf8_sequence(s, i, bad); n > 0) {
    out.append(s.substr(i, n));
    return i + n;
  }
  out += replacement;
  return i + bad;
}

// Bytes of 0x80 and up leave before the switch, so its cases see ASCII alone. `controls` changes
// just backspace and form feed; 0x7F and '/' pass through unescaped.
void append_escaped(std::string& out, std::string_view s, Controls controls = Controls::named) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      i = append_utf8(out, s, i);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += controls == Controls::named ? "\\b" : "\\u0008";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += controls == Controls::named ? "\\f" : "\\u000c";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // A starting size, not a bound: one invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80)
      out += bytes[i++];
    else
      i = append_utf8(out, bytes, i);
  }
  return out;
}

std::string quoted_string(std::string_view text, Controls controls) {
  std::string out;
  out.reserve(text.size() + 2);
  append_escaped(out, text, controls);
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `d` must be finite, because the layout depends on finding an 'e' in the scientific form;
// Writer::floating turns other values into null first.
std::string format_float(double d) {
  // Shortest round-trip digits from to_chars, laid out as plain decimals while the point stays within 16
  // digits, otherwise as d.ddde<exp>.
  char buf[64];
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the buffer cannot run out.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_at; ++k)
    if (sci[k] != '.') digits += sci[k];
  // The copy into a std::string gives atoi the terminating null that a string_view lacks. atoi
  // also takes the sign and leading zero of a text like "+03".
  const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // Whole numbers: 1e3 has digits "1" and point 4, so three zeros are added and ".0" keeps it
  // readable as a float. Zero arrives as "0e+00" with point 1 and becomes "0.0".
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

// Indentation follows the number of open containers, so the end methods pop their count first to
// line the bracket up with its opening line.
void Writer::new_line() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

// Runs ahead of each value and key. A value after a key adds no comma or count, since key() has
// already done both for the pair.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The count is tested before it is raised: the first item sees 0 and gets no comma, the second
  // sees 1 and does.
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::pretty) new_line();
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void Writer::integer(std::int64_t i) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}
void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}
void Writer::floating(double d) {
  // Tested before before_value(), because null() makes that call itself and a second one would
  // count the item twice.
  if (!std::isfinite(d)) return null();
  before_value();
  out_ += format_float(d);
}
void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}
// The text is copied without being parsed or indented again, so the caller must pass exactly one
// complete JSON value.
void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
}
// Must be followed by one value, which clears after_key_. Names are not compared, so a repeated
// key is written again.
void Writer::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}
// Needs a matching begin_object(), as back() and pop_back() require an open count. An empty object
// skips the line break and stays "{}".
void Writer::end_object() {
  const auto n = counts_.back();
  counts_.pop_back();
  if (style_ == Style::pretty && n > 0) new_line();
  out_ += '}';
}
void Writer::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
}
void Writer::end_array() {
  const auto n = counts_.back();
  counts_.pop_back();
  if (style_ == Style::pretty && n > 0) new_line();
  out_ += ']';
}

// Recurses once per nesting level, so call stack use grows with the depth of the tree. Members go
// out in stored order, duplicates included.
void WriteTraits<Value>::write(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return w.null();
    case Value::Kind::boolean:
      return w.boolean(v.as_bool());
    case Value::Kind::integer:
      return w.integer(v.as_int());
    case Value::Kind::unsigned_integer:
      return w.unsigned_integer(v.as_uint());
    case Value::Kind::floating:
      return w.floating(v.as_double());
    case Value::Kind::string:
      return w.string(v.as_string());
    case Value::Kind::array:
      w.begin_array();
      for (const auto& item : v.items()) write(w, item);
      return w.end_array();
    case Value::Kind::object:
      w.begin_object();
      for (const auto& m : v.members()) {
        w.key(m.key);
        write(w, m.value);
      }
      return w.end_object();
  }
}

}  // namespace tovix::json
