#pragma once
// The helper's argument list as one parameter string, quoted by the Windows command-line convention that an
// elevated start through the shell takes, and that string split back into arguments by the same convention. The
// elevated run builds the string exactly as the Windows program passes it, then hands the split-back list to this
// platform's elevated launch, so both ends of the convention are exercised on every elevated run.

#include <string>
#include <string_view>
#include <vector>

namespace tovix_lib::driver_helper {

// One argument: unchanged unless it is empty or holds white space (Unicode) or a double quote; then wrapped in
// double quotes, n backslashes before a quote doubled plus one, n backslashes at the end doubled.
std::string quote_argument(std::string_view argument);

// Every argument quoted, joined by single spaces.
std::string parameter_string(const std::vector<std::string>& arguments);

// The arguments of a parameter string (no program name in front): spaces and tabs separate outside quotes;
// 2n backslashes and a quote give n backslashes and open or close quoting, 2n+1 give n and a literal quote;
// inside quotes a doubled quote is a literal one; other backslashes are literal.
std::vector<std::string> split_parameters(std::string_view parameters);

}  // namespace tovix_lib::driver_helper
