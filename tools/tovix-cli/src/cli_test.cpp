// The command line: what parses, what ends the run, and with which status.
#include "cli.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tovix_cli {
namespace {

struct Parsed {
  ParseOutcome outcome;
  std::string out, err;
};

// The streams are read after the parser has returned, so the result holds the complete texts.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out, err;
  ParseOutcome outcome = parse_command_line(args, out, err);
  return {std::move(outcome), out.str(), err.str()};
}

// Gives -1 for a command line that parsed, a value the parser does not return, so a comparison
// with 0 or 2 fails for it.
int status(const Parsed& p) { return std::holds_alternative<int>(p.outcome) ? std::get<int>(p.outcome) : -1; }

TEST(CommandLine, Commands) {
  struct Case {
    std::vector<std::string> args;
    Cli expected;
  };
  // --json counts on either side of the subcommand. A missing --reenum-ms gives 3000, while 0 is
  // taken as given. 18446744073709551615 is 2^64 - 1, the largest value accepted, and an id with a
  // space stays one argument.
  const Case cases[] = {
      {{"enumerate"}, {false, Enumerate{}}},
      {{"--json", "enumerate"}, {true, Enumerate{}}},
      {{"enumerate", "--json"}, {true, Enumerate{}}},
      {{"aoa-activate", "bus-001/addr-014"}, {false, AoaActivate{"bus-001/addr-014", 3000}}},
      {{"aoa-activate", "X", "--reenum-ms", "0"}, {false, AoaActivate{"X", 0}}},
      {{"aoa-activate", "--reenum-ms=18446744073709551615", "X"}, {false, AoaActivate{"X", UINT64_MAX}}},
      {{"hid-keyboard-test", "bus 1", "--json"}, {true, HidKeyboardTest{"bus 1"}}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.args);
    // Stops the test here, as `std::get` below would throw on a status.
    ASSERT_TRUE(std::holds_alternative<Cli>(p.outcome)) << c.args[0] << p.err;
    EXPECT_EQ(std::get<Cli>(p.outcome), c.expected) << c.args.size();
  }
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
  // The number cases mark the edges of `parse_u64`: a sign, a fraction, a hex prefix, and 2^64,
  // one more than the largest value. "--json" alone lacks a subcommand, and the last case is not
  // valid UTF-8.
  const std::vector<std::vector<std::string>> cases = {
      {"--json"},
      {"frobnicate"},
      {"aoa-activate"},
      {"hid-keyboard-test"},
      {"aoa-activate", "X", "--reenum-ms", "-1"},
      {"aoa-activate", "X", "--reenum-ms", "1.5"},
      {"aoa-activate", "X", "--reenum-ms", "0x10"},
      {"aoa-activate", "X", "--reenum-ms", "18446744073709551616"},
      {"enumerate", "--verbose"},
      {"hid-keyboard-test", "\xff\xfe"},
  };
  for (const auto& args : cases) {
    const Parsed p = parse(args);
    EXPECT_EQ(status(p), 2) << args.back();
    // Finds the closing hint of the shared error layout, whatever the message before it says.
    EXPECT_NE(p.err.find("--help"), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
  }
}

// This path prints the full help in place of the short error, but on `err` and with status 2, so a
// script that forgot its arguments doesn't see a success.
TEST(CommandLine, NoArgumentsShowsHelpAsAnError) {
  const Parsed p = parse({});
  EXPECT_EQ(status(p), 2);
  EXPECT_NE(p.err.find("Tovix R1 technical validation CLI"), std::string::npos);
  EXPECT_NE(p.err.find("aoa-activate"), std::string::npos);
  EXPECT_EQ(p.out, "");
}

TEST(CommandLine, HelpAndVersionExitWithZero) {
  EXPECT_EQ(parse({"--version"}).out, "tovix-cli 0.10.1101\n");
  EXPECT_EQ(parse({"-V"}).out, "tovix-cli 0.10.1101\n");
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"help"}, {"help", "aoa-activate"}, {"aoa-activate", "-h"}, {"hid-keyboard-test", "--help"}};
  for (const auto& args : cases) {
    const Parsed p = parse(args);
    EXPECT_EQ(status(p), 0) << args.front();
    EXPECT_EQ(p.err, "");
    EXPECT_FALSE(p.out.empty());
  }
  // `help` alone is the program's help with its subcommands, as --help prints it.
  EXPECT_EQ(parse({"help"}).out, parse({"--help"}).out);
  EXPECT_NE(parse({"help"}).out.find("hid-keyboard-test"), std::string::npos);
  const std::string activate_help = parse({"help", "aoa-activate"}).out;
  EXPECT_NE(activate_help.find("Re-enumeration timeout in milliseconds"), std::string::npos);
  // Made up of the option's type name and default text. It pins the text of the default; the value
  // used is checked in the Commands test.
  EXPECT_NE(activate_help.find("REENUM_MS=3000"), std::string::npos);
  EXPECT_NE(activate_help.find("Device platform id (as printed by `enumerate`)"), std::string::npos);
  EXPECT_NE(parse({"--help"}).out.find("Emit machine-readable JSON lines instead of human text"), std::string::npos);
}

}  // namespace
}  // namespace tovix_cli
