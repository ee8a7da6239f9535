// The driver helper's property values: UTF-16LE texts and NUL-separated lists come out as valid UTF-8 without
// NULs, every text that holds no lone surrogate converts back to its own units, and a list written out again
// reads as the same list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "enumerate.hpp"
#include "fuzz_check.hpp"
#include "tovix/base/json_write.hpp"

namespace enumerate = tovix::driver_helper::enumerate;
using tovix::fuzz::check;

namespace {

// UTF-8 as written by the helper (always valid) back to UTF-16 code units.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x41 is one byte, 0xC3 two, 0xE2 three, 0xF0 four. Nothing
    // here checks for a cut-off or malformed sequence, so callers run check_text first; otherwise
    // s[i + k] could read past the end.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The shifted mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t cp = n == 1 ? b : b & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the top ten bits give 0xD83D, the low ten
      // 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

bool has_lone_surrogate(std::u16string_view u) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    // A high unit followed by a low one is skipped as a pair; a high unit at the very end counts
    // as lone.
    if (u[i] >= 0xD800 && u[i] <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u[i] >= 0xD800 && u[i] <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

void check_text(const std::string& text) {
  check(!text.empty() && text.find('\0') == std::string::npos, "a text is not empty and holds no NUL");
  check(tovix::json::lossy_utf8(text) == text, "a text is valid UTF-8");
}

// Low byte first, the order the entry point reads: 0x20AC becomes AC 20.
std::vector<std::uint8_t> bytes_of(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::vector<std::uint8_t>> bytes(std::in_place, data, data + size);

  std::u16string units;
  // An odd last byte is dropped: five bytes give two units.
  for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const std::u16string_view first = std::u16string_view(units).substr(0, units.find(u'\0'));

  if (const auto text = enumerate::text_value(bytes)) {
    check_text(*text);
    // UTF-8 has no form for a lone surrogate, so such a text cannot convert back and only has to
    // pass check_text.
    if (!has_lone_surrogate(first)) check(to_utf16(*text) == first, "a text converts back to its units");
  } else {
    check(first.empty(), "only an empty text is absent");
  }

  const auto items = enumerate::list_value(bytes);
  std::u16string rewritten;
  for (const auto& item : items) {
    check_text(item);
    rewritten += to_utf16(item);
    rewritten += u'\0';
  }
  // The list ends with an empty item: "a", "b" becomes a, NUL, b, NUL, NUL, and an empty list a
  // single NUL.
  rewritten += u'\0';
  check(enumerate::list_value(bytes_of(rewritten)) == items, "a list written out again reads the same");
  check(!enumerate::text_value(std::nullopt) && enumerate::list_value(std::nullopt).empty(), "no value, no text");
  return 0;
}
