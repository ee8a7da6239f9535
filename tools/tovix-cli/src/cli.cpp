/*
 * Turns the arguments into a `Cli`, or ends the run with a status after printing help, the version
 * or an error. The options write into local variables while CLI11 parses; the subcommand that was
 * parsed then decides which of them go into the command. `help` is a subcommand of its own,
 * answered before a `Cli` is built. Usage errors share one layout and status 2.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <ostream>
#include <vector>

#include "tovix/base/json_write.hpp"

namespace tovix_cli {
namespace {

constexpr const char* kPlatformIdHelp = "Device platform id (as printed by `enumerate`)";
constexpr const char* kUsage = "Usage: tovix-cli [--json] <COMMAND>";

// Plain decimal only: no sign, no hex or octal prefix, nothing past 2^64 - 1.
std::optional<std::uint64_t> parse_u64(const std::string& text) {
  // Refuses "", "-1", "1.5" and "0x10" before any conversion.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches what the digit check lets through: 18446744073709551616 is all digits but one too
  // large, and `from_chars` reports it as out of range.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int usage_error(std::ostream& err, const std::string& message) {
  err << "error: " << message << "\n\n" << kUsage << "\n\nFor more information, try '--help'.\n";
  return 2;
}

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Tovix R1 technical validation CLI", "tovix-cli"};
  app.set_version_flag("-V,--version", std::string("tovix-cli ") + kVersion, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  app.require_subcommand(1);
  app.fallthrough();  // --json after the subcommand belongs to the program

  bool json = false;
  app.add_flag("--json", json, "Emit machine-readable JSON lines instead of human text");

  CLI::App* enumerate = app.add_subcommand("enumerate", "List USB devices visible to libusb, with AOA detection");

  CLI::App* activate = app.add_subcommand("aoa-activate",
                                          "Run the 8-step AOA activation sequence against `<platform_id>`");
  std::string activate_id;
  // Kept as text so that the validator and the final conversion both go through `parse_u64`. This
  // value stands when the option is absent, so it must itself be a number that function accepts,
  // and agree with the default shown in the help.
  std::string reenum_text = "3000";
  activate->add_option("PLATFORM_ID", activate_id, kPlatformIdHelp)->required();
  // The validator returns an empty string to accept the text; a non-empty one becomes the error
  // message.
  activate->add_option("--reenum-ms", reenum_text, "Re-enumeration timeout in milliseconds")
      ->type_name("REENUM_MS")
      ->default_str("3000")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string { return parse_u64(text) ? "" : "invalid digit found in string"; }, "",
          "REENUM_MS"));

  CLI::App* keyboard = app.add_subcommand("hid-keyboard-test",
                                          "Run the AOA HID keyboard test against an already-AOA device");
  std::string keyboard_id;
  keyboard->add_option("PLATFORM_ID", keyboard_id, kPlatformIdHelp)->required();

  CLI::App* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  std::vector<std::string> help_topics;
  help->add_option("COMMAND", help_topics, "The subcommand whose help to print");

  if (args.empty()) {
    err << app.help();
    return 2;
  }
  // Done before parsing, so an id that reaches a flow, and from there JSON output, is valid UTF-8.
  for (const std::string& arg : args) {
    if (!tovix::json::is_utf8(arg)) return usage_error(err, "invalid UTF-8 was detected in one or more arguments");
  }

  // CLI11 takes the arguments last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // Help and version requests arrive as exceptions derived from `ParseError`, so their handlers
  // must stand before the general one, which would otherwise swallow them.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    CLI::App* shown = &app;
    // Lists the subcommands met on the command line: `aoa-activate -h` shows that command's help,
    // while a bare `-h` leaves the program's.
    for (CLI::App* sub : app.get_subcommands()) shown = sub;
    out << shown->help();
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return 0;
    return usage_error(err, e.what());
  }

  if (help->parsed()) {
    if (help_topics.empty()) {
      // App::help() would hand over to the parsed subcommand, `help` itself: the program's help is asked for.
      out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
      return 0;
    }
    try {
      // An unknown name makes CLI11 throw, which becomes a usage error. Topics after the first are
      // ignored.
      out << app.get_subcommand(help_topics.front())->help();
    } catch (const CLI::OptionNotFound&) {
      return usage_error(err, "unrecognized subcommand '" + help_topics.front() + "'");
    }
    return 0;
  }

  Cli cli;
  cli.json = json;
  if (enumerate->parsed()) {
    cli.command = Enumerate{};
  } else if (activate->parsed()) {
    // The dereference relies on the validator above: the text is either the default or one that
    // `parse_u64` has accepted.
    cli.command = AoaActivate{activate_id, *parse_u64(reenum_text)};
  } else if (keyboard->parsed()) {
    cli.command = HidKeyboardTest{keyboard_id};
  } else {
    return usage_error(err, "a subcommand is required but one was not provided");
  }
  return cli;
}

}  // namespace tovix_cli
