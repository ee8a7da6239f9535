#pragma once
// A text as the program's messages and the validation tool's lines show it: between double quotes, with `"`, `\`
// and the line feed, carriage return, tab and NUL escaped as \" \\ \n \r \t \0, the other controls and DEL as
// \u{hex} in lower case, and every other byte, UTF-8 or not, as it stands. Unlike JSON, it is for people to read
// (and for tests to match), never for a reader to parse back.

#include <string>
#include <string_view>

namespace tovix {

std::string quote_for_message(std::string_view text);

}  // namespace tovix
