/*
 * Converts UTF-16 to UTF-8 and assembles 16-bit units from little-endian bytes. Both conversions
 * share decode, which joins each surrogate pair into one code point; at an unpaired surrogate the
 * strict one gives nullopt, while the lossy one writes U+FFFD and goes on.
 */
#include "tovix/pal/utf16.hpp"

namespace tovix::pal {
namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes 0xC3 0xA9: the top bits go into the lead byte, the low six into the next.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes; returns false at the first unpaired surrogate unless `lossy`.
bool decode(std::u16string_view units, bool lossy, std::string& out) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (!lossy) return false;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  if (!decode(units, false, out)) return std::nullopt;
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  decode(units, true, out);
  return out;
}

std::u16string utf16le_units(std::span<const std::uint8_t> bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // Stopping at i + 1 leaves out an odd last byte, which has no partner to form a unit.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
  }
  return units;
}

}  // namespace tovix::pal
