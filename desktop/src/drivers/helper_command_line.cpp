/*
 * Converts an argument list into one command-line string and back. parameter_string sends each
 * argument through quote_argument, and split_parameters undoes the result in one left-to-right
 * scan. No state is shared, but both directions must count backslashes before a quote alike, or
 * the round trip breaks.
 */
#include "drivers/helper_command_line.hpp"

#include "tovix/base/unicode_space.hpp"

namespace tovix_lib::driver_helper {
namespace {

bool needs_quotes(std::string_view argument) {
  if (argument.empty()) return true;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    // The rest of the text is passed, not one char, because a Unicode space can span several UTF-8
    // bytes.
    if (argument[i] == '"' || tovix::unicode::space_at(argument.substr(i)) != 0) return true;
  }
  return false;
}

}  // namespace

std::string quote_argument(std::string_view argument) {
  if (!needs_quotes(argument)) return std::string(argument);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Two pending backslashes and a quote are written as five and the quote; the splitter halves
      // five to two, and the odd one makes the quote literal.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Undoubled, a trailing backslash would escape the closing quote.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string parameter_string(const std::vector<std::string>& arguments) {
  std::string out;
  for (const auto& argument : arguments) {
    if (!out.empty()) out.push_back(' ');
    out += quote_argument(argument);
  }
  return out;
}

std::vector<std::string> split_parameters(std::string_view parameters) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = parameters.size();
  while (true) {
    while (i < n && (parameters[i] == ' ' || parameters[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || (parameters[i] != ' ' && parameters[i] != '\t'))) {
      if (parameters[i] == '\\') {
        std::size_t backslashes = 0;
        while (i < n && parameters[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && parameters[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (parameters[i] == '"') {
        if (quoted && i + 1 < n && parameters[i + 1] == '"') {
          argument.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(parameters[i++]);
      }
    }
    // Pushed even when empty, so a bare pair of quotes survives as an empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace tovix_lib::driver_helper
