#pragma once
// Small text rules the helper's modules share: Unicode white space, ASCII case folding.

#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/unicode_space.hpp"

namespace tovix::driver_helper {

// Unicode white space, shared with the desktop program's driver management.
inline std::size_t unicode_space_at(std::string_view text) { return unicode::space_at(text); }
inline std::string_view trim_unicode_space(std::string_view text) { return unicode::trim_space(text); }
inline std::string remove_unicode_space(std::string_view text) { return unicode::remove_space(text); }

// Lines end at a line feed, a carriage return before it belonging to the terminator; text after the last line
// feed, when not empty, is the last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tovix::driver_helper
