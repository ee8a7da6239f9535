#pragma once
// The program's own arguments: `--help` and `--version` answer and end before anything starts; every other
// argument is refused, so a mistyped option never starts the whole program.

#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>

namespace tovix_lib {

// The exit code when the arguments (without the program name) ask for no start, after writing the answer to
// `out` (help, version) or `err` (an argument we do not know); nullopt when the program should start.
std::optional<int> answer_command_line(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace tovix_lib
