#pragma once
// Small text rules the helper's modules share: Unicode white space, ASCII case folding.

#include <string>
#include <string_view>
#include <vector>

namespace tovix::driver_helper {

// Length in bytes of the Unicode white-space character that starts `text`, 0 when it starts with none.
std::size_t unicode_space_at(std::string_view text);

// Strips Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The text without any Unicode white-space character.
std::string remove_unicode_space(std::string_view text);

// Lines end at a line feed, a carriage return before it belonging to the terminator; text after the last line
// feed, when not empty, is the last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tovix::driver_helper
