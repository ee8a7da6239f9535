/*
 * Turns UTF-8 text into zero-terminated UTF-16 little-endian bytes, for a single string or a list
 * of strings. Both encoders pass their text through utf8_to_utf16, which takes one code point at a
 * time and has no failure result: bad input becomes U+FFFD and decoding goes on at the next byte.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/platform/device_nodes.hpp"

namespace tovix::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`; an invalid or truncated sequence yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    // C0 and C1 are not accepted as leads, since they could start only overlong forms.
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    ++pos;
    return kReplacement;
  }
  // Checked before the loop, so that text[pos + i] stays inside the view.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // Two-byte forms need no check: the lowest lead, C2, already gives 0x80.
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return value;
}

void append_le(std::vector<std::uint8_t>& out, char16_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t cp = next_code_point(utf8, pos);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves v = 0xF600, which gives the pair D83D DE00.
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_text_property(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  for (char16_t unit : utf8_to_utf16(utf8)) append_le(out, unit);
  append_le(out, 0);
  return out;
}

std::vector<std::uint8_t> encode_list_property(const std::vector<std::string>& utf8_items) {
  std::vector<std::uint8_t> out;
  for (const auto& item : utf8_items) {
    for (char16_t unit : utf8_to_utf16(item)) append_le(out, unit);
    append_le(out, 0);
  }
  // The list ends with an empty string: "a", "b" becomes 61 00 00 00 62 00 00 00 00 00, and an
  // empty list is just 00 00.
  append_le(out, 0);
  return out;
}

}  // namespace tovix::platform
