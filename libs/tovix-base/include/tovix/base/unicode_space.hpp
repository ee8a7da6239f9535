#pragma once
// Unicode white space in UTF-8 text, for the values that the driver helper and the driver management trim as the
// platform's own string functions would: hardware ids, template versions, INF names.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovix::unicode {

// Length in bytes of the Unicode white-space character that starts `text`, 0 when it starts with none.
std::size_t space_at(std::string_view text);

// Strips Unicode white space at both ends.
std::string_view trim_space(std::string_view text);

// The text without any Unicode white-space character.
std::string remove_space(std::string_view text);

}  // namespace tovix::unicode
