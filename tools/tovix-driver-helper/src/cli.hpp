#pragma once
// The helper's command line: two global options and exactly one subcommand. The desktop program composes
// these lines, so names and value forms are a contract; values are kept as given and checked by the commands.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovix::driver_helper {

inline constexpr const char* kProgramName = "tovix-driver-helper";
inline constexpr const char* kHelperVersion = "0.10.1101";

struct InspectCommand {
  std::vector<std::string> vid;
  std::vector<std::string> pid;
  bool operator==(const InspectCommand&) const = default;
};

struct BindCommand {
  std::string instance_id;
  std::optional<std::string> interface_guid;
  std::string manufacturer = "Wexlo";
  std::string product = "TovixR1";
  std::optional<std::string> scratch_dir;
  std::optional<std::string> state_file;
  std::optional<std::string> state_dir;  // the recovery-point folder, named by the caller (see recovery_state)
  std::optional<std::string> recovery_metadata;
  std::optional<std::string> package_zip;
  std::optional<std::string> package_sha256;  // what the desktop verified; the package must still match it
  bool dry_run = false;
  bool operator==(const BindCommand&) const = default;
};

struct RestoreCommand {
  std::string state_file;
  bool dry_run = false;
  bool operator==(const RestoreCommand&) const = default;
};

struct ListRecoveryPointsCommand {
  std::optional<std::string> state_dir{};
  bool operator==(const ListRecoveryPointsCommand&) const = default;
};

struct EnumTempDriversCommand {
  bool operator==(const EnumTempDriversCommand&) const = default;
};

struct CleanupCommand {
  std::vector<std::string> oem_inf;
  bool all = false;
  bool purge_state = false;
  bool dry_run = false;
  std::optional<std::string> state_dir{};
  bool operator==(const CleanupCommand&) const = default;
};

struct StatusCommand {
  bool operator==(const StatusCommand&) const = default;
};

using HelperCommand = std::variant<InspectCommand, BindCommand, RestoreCommand, ListRecoveryPointsCommand,
                                   EnumTempDriversCommand, CleanupCommand, StatusCommand>;

struct Cli {
  std::optional<std::string> trace_id;
  std::optional<std::string> response_file;
  HelperCommand command;
  bool operator==(const Cli&) const = default;
};

// A run that ends in the parser: usage error (status 2), help or version (status 0).
struct ParserExit {
  int status = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// `args` starts with the program name.
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace tovix::driver_helper
