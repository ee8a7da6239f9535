#pragma once
// ASCII text helpers for the texts Tovix reads and compares that are ASCII by definition: protocol lines, header
// and log-filter names, hardware ids, file lines. Unlike the C library's, they never follow the process locale and
// leave every byte outside A-Z and a-z as it is.

#include <string>
#include <string_view>

namespace tovix::ascii {

inline constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// `text` without the leading and trailing characters of `space`.
std::string_view trim(std::string_view text, std::string_view space = kWhitespace);
// True when `text` holds nothing but characters of `space`.
bool is_blank(std::string_view text, std::string_view space = kWhitespace);

std::string lower(std::string_view text);
std::string upper(std::string_view text);
// Equal once both are lowered.
bool iequals(std::string_view a, std::string_view b);

}  // namespace tovix::ascii
