/*
 * Puts text between double quotes for a message, escaping quotes, backslashes and ASCII control
 * bytes and passing other bytes through, so UTF-8 stays readable.
 */
#include "tovix/base/message_quote.hpp"

#include <fmt/format.h>

namespace tovix {
namespace {

// The escape of a byte that has one of its own, or nothing.
std::string_view named_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case 0:
      return "\\0";
    default:
      return {};
  }
}

}  // namespace

std::string quote_for_message(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control below
    // 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (const std::string_view escape = named_escape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace tovix
