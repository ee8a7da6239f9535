/*
 * Turns a list of UTF-8 arguments into one UTF-16 command line, quoting just the arguments that
 * need it. Each argument is converted and appended in order, so the splitting program gets the
 * same list back.
 */
#include "windows/command_line.hpp"

#include <cwctype>

#include "tovix/base/path_text.hpp"

namespace tovix::platform::win32 {

namespace {

bool needs_quotes(const std::wstring& argument) {
  if (argument.empty()) return true;
  for (const wchar_t c : argument)
    if (c == L'"' || std::iswspace(c)) return true;
  return false;
}

void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!needs_quotes(argument)) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they need doubling: a\"b
    // has one before the quote, so 2*1+1 = 3 are written and then the quote, while a\b c keeps its
    // single one.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

}  // namespace

std::wstring command_line_of(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line += L' ';
    append_quoted(line, path_from_text(argument).wstring());
  }
  return line;
}

}  // namespace tovix::platform::win32
