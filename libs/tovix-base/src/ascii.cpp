/*
 * Trims, changes case and compares byte by byte without the locale, so the bytes of multi-byte
 * UTF-8 characters are never altered.
 */
#include "tovix/base/ascii.hpp"

#include <algorithm>

namespace tovix::ascii {
namespace {

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string_view trim(std::string_view text, std::string_view space) {
  const auto first = text.find_first_not_of(space);
  // Empty or all-space text ends here, since substr would throw on npos.
  if (first == std::string_view::npos) return {};
  // A view into the caller's bytes: " ab " gives first 1, last 2, length 2.
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool is_blank(std::string_view text, std::string_view space) {
  return text.find_first_not_of(space) == std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower_char);
  return out;
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), upper_char);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // Texts of different lengths are never equal.
  return std::ranges::equal(a, b, [](char x, char y) { return lower_char(x) == lower_char(y); });
}

}  // namespace tovix::ascii
