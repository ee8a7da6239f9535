#include "tovix/base/unicode_space.hpp"

namespace tovix::unicode {
namespace {

// The multi-byte white space of UTF-8: NEL, NBSP, OGHAM SPACE MARK, EN QUAD to HAIR SPACE, LINE and PARAGRAPH
// SEPARATOR, NARROW NBSP, MEDIUM MATHEMATICAL SPACE, IDEOGRAPHIC SPACE.
constexpr std::string_view kMultiByteSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_before_end(std::string_view text) {
  if (!text.empty() && ascii_space(text.back())) return 1;
  for (auto space : kMultiByteSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::size_t space_at(std::string_view text) {
  if (!text.empty() && ascii_space(text.front())) return 1;
  for (auto space : kMultiByteSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trim_space(std::string_view text) {
  while (const auto n = space_at(text)) text.remove_prefix(n);
  while (const auto n = space_before_end(text)) text.remove_suffix(n);
  return text;
}

std::string remove_space(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    if (const auto n = space_at(text)) {
      text.remove_prefix(n);
    } else {
      out.push_back(text.front());
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace tovix::unicode
