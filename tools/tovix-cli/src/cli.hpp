#pragma once
// The tool's command line: a global --json and exactly one of three subcommands.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <variant>

namespace tovix_cli {

inline constexpr const char* kVersion = "0.10.1101";

struct Enumerate {
  bool operator==(const Enumerate&) const = default;
};
struct AoaActivate {
  std::string platform_id;
  std::uint64_t reenum_ms = 3000;
  bool operator==(const AoaActivate&) const = default;
};
struct HidKeyboardTest {
  std::string platform_id;
  bool operator==(const HidKeyboardTest&) const = default;
};
using CliCommand = std::variant<Enumerate, AoaActivate, HidKeyboardTest>;

struct Cli {
  bool json = false;
  CliCommand command;
  bool operator==(const Cli&) const = default;
};

// The parsed command line, or the exit status of a run the parser ended itself: 0 after help or version
// text on `out`, 2 after a usage error (or the help for a run without arguments) on `err`.
using ParseOutcome = std::variant<Cli, int>;

// `args` without the program name.
ParseOutcome parse_command_line(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace tovix_cli
