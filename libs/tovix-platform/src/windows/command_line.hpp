#pragma once
// A program's arguments as the one command-line text Windows hands a program, which splits it again by the usual
// convention (CommandLineToArgvW, the C runtime's startup).

#include <string>
#include <vector>

namespace tovix::platform::win32 {

// Each argument as it stands unless it is empty or holds white space or a double quote; such an argument is
// wrapped in double quotes, a run of n backslashes before a quote written as 2n+1 backslashes and the quote, a run
// at the very end as 2n before the closing quote. Joined by single spaces. UTF-8 in, UTF-16 out.
std::wstring command_line_of(const std::vector<std::string>& arguments);

}  // namespace tovix::platform::win32
