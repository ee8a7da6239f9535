/*
 * Turns raw datagram bytes into trimmed UTF-8 text and reads words and numbers from it. Decoding
 * comes first, because the white-space helpers rely on valid UTF-8. The trimming, splitting and
 * framing functions return views into the caller's text, so that text must outlive them. The
 * number readers accept a string only as a whole and return nullopt otherwise.
 */
#include "companion/datagram_text.hpp"

#include <charconv>
#include <cmath>

#include "tovix/base/json_write.hpp"

namespace tovix_lib::cursor_link {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The byte length of the white-space character starting at `at`, or 0. The text is valid UTF-8.
std::size_t white_at(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  std::size_t length = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : 2;
  if (at + length > text.size()) return 0;
  char32_t c = b0 & (0x7f >> length);
  // For the bytes E2 80 83 the lead contributes 2, then 0x80 and finally 0x2003, which is white
  // space of length 3.
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
  return is_white_space(c) ? length : 0;
}

// The byte length of the white-space character that ends just before `end`, or 0.
std::size_t white_before(std::string_view text, std::size_t end) {
  std::size_t start = end;
  // Steps back over continuation bytes to the lead byte, at most four bytes, the longest UTF-8
  // character.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80) break;
  }
  if (start == end) return 0;
  const std::size_t length = white_at(text, start);
  return start + length == end ? length : 0;
}

}  // namespace

std::string decode_datagram(std::span<const std::uint8_t> bytes) {
  const std::string text = tovix::json::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // Copied into a new string because the trimmed view points into the local text.
  return std::string(trim_unicode(text));
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = white_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Stopping at begin makes text of nothing but white space come out empty.
  while (end > begin) {
    const std::size_t length = white_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t piece_start = 0;
  while (at < text.size()) {
    const std::size_t length = white_at(text, at);
    if (length == 0) {
      ++at;
      continue;
    }
    // The test skips empty pieces, so leading white space or two spaces in a row add nothing.
    if (at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
    at += length;
    piece_start = at;
  }
  if (at > piece_start) pieces.push_back(text.substr(piece_start, at - piece_start));
  return pieces;
}

Framed frame(std::string_view text) {
  Framed framed;
  const auto first = text.find(' ');
  if (first == std::string_view::npos) {
    framed.tag = text;
    return framed;
  }
  framed.tag = text.substr(0, first);
  // Only a literal space separates here, and two in a row make the second word empty.
  const auto second = text.find(' ', first + 1);
  if (second == std::string_view::npos) {
    framed.second = text.substr(first + 1);
    return framed;
  }
  framed.second = text.substr(first + 1, second - first - 1);
  framed.rest = trim_unicode(text.substr(second + 1));
  return framed;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // from_chars does not accept a plus sign, so one is removed; "++3" still fails on the second.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects trailing characters as in "7x", and values above max: 70000 read as 16 bits gives
  // nullopt rather than wrapping to 4464.
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars would take a minus itself, so without this check "+-1" or "--1" would pass.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars also reads "inf" and "nan", which the isfinite test turns away.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace tovix_lib::cursor_link
