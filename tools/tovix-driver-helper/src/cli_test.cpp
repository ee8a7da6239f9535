/*
 * Checks the command-line parser from outside, through parse_command_line alone. Two helpers carry
 * the tests: one adds the program name and returns the raw variant, the other unwraps a successful
 * parse and records a failure otherwise. Successful lines are compared as whole command structs,
 * so an unexpected value in another member fails too. Runs that end in the parser are judged by
 * status and by which of the two output texts is filled.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

namespace tovix::driver_helper {
namespace {

// Puts the program name in front, since the parser starts reading at index 1. The test lists
// therefore hold just what a user would type.
std::variant<Cli, ParserExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "tovix-driver-helper");
  return parse_command_line(args);
}

Cli parsed(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (auto* exit = std::get_if<ParserExit>(&result)) {
    ADD_FAILURE() << "parser ended the run: " << exit->stderr_text;
    // The default Cli holds an InspectCommand, the first alternative, so a later std::get for
    // another command type throws after the failure has been recorded.
    return {};
  }
  return std::get<Cli>(result);
}

TEST(Cli, GlobalOptionsStandOnEitherSideOfTheSubcommand) {
  // The two lines also mix `--name value` and `--name=value`, so equality shows that both forms
  // store the same thing.
  const Cli after = parsed({"status", "--trace-id", "t-1", "--response-file=/tmp/r.json"});
  const Cli before = parsed({"--trace-id", "t-1", "--response-file", "/tmp/r.json", "status"});
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.trace_id, "t-1");
  EXPECT_EQ(after.response_file, "/tmp/r.json");
  EXPECT_TRUE(std::holds_alternative<StatusCommand>(after.command));
}

TEST(Cli, SubcommandValuesAndDefaults) {
  // The two --vid values keep their order although --pid stands between them.
  EXPECT_EQ(std::get<InspectCommand>(parsed({"inspect", "--vid", "18d1", "--pid=4ee7", "--vid", "2717"}).command),
            (InspectCommand{{"18d1", "2717"}, {"4ee7"}}));
  EXPECT_EQ(std::get<InspectCommand>(parsed({"inspect"}).command), InspectCommand{});

  // Only the instance id is set. The other members come from BindCommand's own defaults, so this
  // comparison fails if the fallbacks in build_command drift away from them.
  BindCommand expected;
  expected.instance_id = "USB\\VID_18D1&PID_4EE7&MI_00\\6&2A3B4C5D&0&0000";
  EXPECT_EQ(std::get<BindCommand>(parsed({"bind", "--instance-id", expected.instance_id}).command), expected);

  // The parser accepts --purge-state without --all and records the two independently.
  const auto cleanup = std::get<CleanupCommand>(parsed({"cleanup", "--purge-state", "--oem-inf", "oem1.inf"}).command);
  EXPECT_EQ(cleanup, (CleanupCommand{{"oem1.inf"}, false, true, false, std::nullopt}));
  EXPECT_EQ(std::get<RestoreCommand>(parsed({"restore", "--dry-run", "--state-file", "s.json"}).command),
            (RestoreCommand{"s.json", true}));

  // The recovery-point folder the desktop names for bind, the listing and cleanup.
  EXPECT_EQ(
      std::get<BindCommand>(parsed({"bind", "--instance-id", "I", "--state-dir", "/u/Tovix/driver-helper"}).command)
          .state_dir,
      "/u/Tovix/driver-helper");
  EXPECT_EQ(std::get<ListRecoveryPointsCommand>(parsed({"list-recovery-points", "--state-dir=/d"}).command),
            (ListRecoveryPointsCommand{"/d"}));
  EXPECT_EQ(std::get<CleanupCommand>(parsed({"cleanup", "--all", "--state-dir", "/d"}).command),
            (CleanupCommand{{}, true, false, false, "/d"}));
}

// Each list breaks one rule. The checks cover the status, the empty standard output text and the
// `error: ` prefix, not the wording that follows.
TEST(Cli, UsageErrorsExitWithStatusTwoAndWriteOnlyToStandardError) {
  const std::vector<std::vector<std::string>> cases = {
      {"frobnicate"},
      {"--trace-id", "x"},                               // no subcommand
      {"bind"},                                          // missing --instance-id
      {"restore"},                                       // missing --state-file
      {"status", "--trace-id", "a", "--trace-id", "b"},  // once option given twice after the subcommand
      {"--trace-id", "a", "status", "--trace-id", "b"},  // ... and once on each side
      {"restore", "--state-file", "s", "--dry-run", "word"},
      {"restore", "--state-file", "s", "--dry-run", "--dry-run"},
      {"restore", "--state-file", "s", "--dry-run=yes"},
      {"inspect", "--vid"},                // missing value
      {"inspect", "--vid", "--pid", "1"},  // the next option is not a value
      {"inspect", "--instance-id", "x"},   // another subcommand's option
      {"inspect", "-v", "18d1"},           // no short options
      {"status", "-V"},                    // version on the root only
  };
  for (const auto& args : cases) {
    auto result = parse(args);
    // ASSERT ends the test here because std::get on a successful parse would throw.
    ASSERT_TRUE(std::holds_alternative<ParserExit>(result)) << args.front();
    const auto& exit = std::get<ParserExit>(result);
    EXPECT_EQ(exit.status, 2) << args.back();
    EXPECT_TRUE(exit.stdout_text.empty());
    EXPECT_TRUE(exit.stderr_text.starts_with("error: ")) << exit.stderr_text;
  }
}

TEST(Cli, HelpAndVersion) {
  // Without arguments the full help goes to standard error with no `error: ` prefix, so this case
  // cannot join the table of usage errors.
  const auto no_args = std::get<ParserExit>(parse({}));
  EXPECT_EQ(no_args.status, 2);
  EXPECT_NE(no_args.stderr_text.find("Tovix Windows driver helper (R1)"), std::string::npos);

  // The two option spellings are answered in the parser loop and the word `help` by help_command;
  // they share the root help text.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    const auto help = std::get<ParserExit>(parse(args));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.stdout_text.find("list-recovery-points"), std::string::npos);
    EXPECT_TRUE(help.stderr_text.empty());
  }
  const auto bind_help = std::get<ParserExit>(parse({"help", "bind"}));
  EXPECT_NE(bind_help.stdout_text.find("--instance-id <INSTANCE_ID>"), std::string::npos);
  // Both ways of asking for a subcommand's help must give identical text.
  EXPECT_EQ(std::get<ParserExit>(parse({"bind", "--help"})).stdout_text, bind_help.stdout_text);

  const auto version = std::get<ParserExit>(parse({"-V"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.stdout_text, "tovix-driver-helper 0.10.1101\n");
}

}  // namespace
}  // namespace tovix::driver_helper
