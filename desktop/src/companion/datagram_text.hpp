#pragma once
// Reading the phone's text datagrams: the bytes as UTF-8 (invalid sequences become U+FFFD) with Unicode white space
// cut at both ends, the split into tag, second word and rest at the first two single spaces, and the numbers the
// messages carry (decimal, one optional leading "+").

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix_lib::cursor_link {

std::string decode_datagram(std::span<const std::uint8_t> bytes);

// Without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_unicode(std::string_view text);
// The pieces between runs of Unicode white space.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

struct Framed {
  std::string_view tag;
  std::string_view second;  // empty when there is no first space
  std::string_view rest;    // trimmed; empty when there is no second space
};
Framed frame(std::string_view text);

// The whole text as an unsigned decimal number that fits in `max`; one leading "+" allowed.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
template <class T>
std::optional<T> parse_number(std::string_view text) {
  auto n = parse_unsigned(text, std::numeric_limits<T>::max());
  if (!n) return std::nullopt;
  return static_cast<T>(*n);
}
// A finite decimal floating-point number, exponent allowed, one leading sign allowed.
std::optional<double> parse_double(std::string_view text);

}  // namespace tovix_lib::cursor_link
