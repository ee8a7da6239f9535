// A small table-driven parser of our own: the helper needs long options only, global options on both sides of
// the subcommand with their once-only rule counted across both, a `help` subcommand, help shown as an error
// when no argument is given, and exit status 2 for every usage error.

#include "cli.hpp"

#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>

namespace tovix::driver_helper {
namespace {

// A second `once` or `flag` option ends the parse with a usage error, while `repeatable` values
// pile up in command-line order. A `flag` takes no value, not even an empty one.
enum class Kind { once, repeatable, flag };

// One row drives the parsing, the usage lines and the help text. `value_name` may be null just for
// a flag, since option_usage formats it for the other kinds. `help` may be empty but not null,
// because append_options reads its first character.
struct OptionSpec {
  const char* name;  // without the leading "--"
  const char* value_name;
  Kind kind;
  bool required = false;
  const char* help = "";
};

// A name listed here also needs its branch in build_command, which matches on the same string.
struct SubcommandSpec {
  const char* name;
  const char* help;
  std::vector<OptionSpec> options;
};

// The function-local static is built on first use and then stays put, so the parser may keep a
// pointer to a row while it works.
const std::vector<OptionSpec>& global_options() {
  static const std::vector<OptionSpec> specs = {
      {"trace-id", "TRACE_ID", Kind::once, false,
       "Opaque correlation id echoed back in the response envelope so the desktop side can pair a request with "
       "its result across the process boundary. The caller generates a fresh one for every invocation"},
      {"response-file", "RESPONSE_FILE", Kind::once, false,
       "Optional path where the final JSON response is written. Used by the desktop shell when UAC elevation "
       "prevents direct stdout capture"},
  };
  return specs;
}

// The same lifetime lets find_subcommand hand out pointers into this table. Global names are
// looked up first, so an option here must not reuse one of them. The defaults quoted in the `bind`
// help are plain text and have to be kept in step with build_command and BindCommand.
const std::vector<SubcommandSpec>& subcommands() {
  static const std::vector<SubcommandSpec> specs = {
      {"inspect",
       "Enumerate candidate Android USB interfaces and print their driver binding state as JSON",
       {{"vid", "VID", Kind::repeatable, false, "Optional VID filter (hex, e.g. `18d1`). Repeatable; matches any"},
        {"pid", "PID", Kind::repeatable, false, "Optional PID filter (hex). Repeatable; matches any"}}},
      {"bind",
       "Generate a temporary WinUSB INF for a specific interface, persist the original driver state, and install "
       "the new driver",
       {{"instance-id", "INSTANCE_ID", Kind::once, true,
         "Full Windows InstanceId (e.g. `USB\\VID_18D1&PID_4EE7&MI_00\\6&...`)"},
        {"interface-guid", "INTERFACE_GUID", Kind::once, false,
         "{Interface GUID} surfaced to applications. A fresh v4 is generated if omitted"},
        {"manufacturer", "MANUFACTURER", Kind::once, false, "[default: Wexlo]"},
        {"product", "PRODUCT", Kind::once, false, "[default: TovixR1]"},
        {"scratch-dir", "SCRATCH_DIR", Kind::once, false, "Override scratch dir for generated INF / cat"},
        {"state-file", "STATE_FILE", Kind::once, false, "Where to persist the original driver state JSON"},
        {"state-dir", "STATE_DIR", Kind::once, false,
         "Recovery-point folder of the user the desktop runs as (an absolute .../Tovix/driver-helper folder); an "
         "elevated run has another user's folders"},
        {"recovery-metadata", "RECOVERY_METADATA", Kind::once, false,
         "JSON metadata to persist with the recovery point: package source, manifest hashes and the operation "
         "trace id"},
        {"package-zip", "PACKAGE_ZIP", Kind::once, false,
         "Verified local package.zip to install instead of generating a local unsigned INF. The archive must "
         "contain exactly one INF and one CAT"},
        {"package-sha256", "PACKAGE_SHA256", Kind::once, false,
         "SHA-256 the desktop verified for --package-zip; the package is refused unless its bytes still match"},
        {"dry-run", nullptr, Kind::flag, false,
         "Dry run: build the INF and persist state but do not invoke driver-install APIs"}}},
      {"restore",
       "Restore the original driver binding for a previously-bound interface by removing the OEM INF and "
       "triggering a PnP rescan",
       {{"state-file", "STATE_FILE", Kind::once, true, "Original state JSON file produced by `bind`"},
        {"dry-run", nullptr, Kind::flag, false, "Dry run"}}},
      {"list-recovery-points",
       "List the recovery points saved by prior `bind` operations so the UI can offer a restore entry without an "
       "active wizard (development plan §C6.5)",
       {{"state-dir", "STATE_DIR", Kind::once, false,
         "Recovery-point folder of the user the desktop runs as (an absolute .../Tovix/driver-helper folder); an "
         "elevated run has another user's folders"}}},
      {"enum-temp-drivers",
       "List Tovix temporary drivers staged in the Windows driver store (development plan §C6.5 action 2, "
       "FR-10). Read-only; never lists or touches non-Tovix packages",
       {}},
      {"cleanup",
       "Remove Tovix temporary drivers from the driver store under user control (development plan §C6.5 actions "
       "2 / 3, FR-10 / FR-12). Each target is re-verified against the live Tovix set before deletion",
       {{"oem-inf", "OEM_INF", Kind::repeatable, false,
         "Specific published name(s) to remove (`oemNN.inf`). Repeatable"},
        {"all", nullptr, Kind::flag, false, "Remove every live Tovix temporary driver (ignores `--oem-inf`)"},
        {"purge-state", nullptr, Kind::flag, false,
         "Also purge the recovery-state / scratch directories (uninstall path, FR-12). Requires `--all`"},
        {"dry-run", nullptr, Kind::flag, false, "Dry run: report what would be removed without deleting anything"},
        {"state-dir", "STATE_DIR", Kind::once, false,
         "Recovery-point folder of the user the desktop runs as (an absolute .../Tovix/driver-helper folder); an "
         "elevated run has another user's folders"}}},
      {"status", "Print the helper's own state (version, platform, elevation, etc)", {}},
  };
  return specs;
}

std::string option_usage(const OptionSpec& spec) {
  return spec.kind == Kind::flag ? fmt::format("--{}", spec.name)
                                 : fmt::format("--{} <{}>", spec.name, spec.value_name);
}

void append_options(std::string& out, const std::vector<OptionSpec>& specs) {
  for (const auto& spec : specs) {
    out += fmt::format("      {}\n", option_usage(spec));
    if (*spec.help) out += fmt::format("          {}\n", spec.help);
  }
}

std::string root_help() {
  std::string out = fmt::format("Tovix Windows driver helper (R1)\n\nUsage: {} [OPTIONS] <COMMAND>\n\nCommands:\n",
                                kProgramName);
  // Names are padded to 22 columns. The longest, `list-recovery-points`, has 20 characters and so
  // leaves two spaces; a name of 22 or more would run into its help text.
  for (const auto& sub : subcommands()) out += fmt::format("  {:<22}{}\n", sub.name, sub.help);
  out += fmt::format("  {:<22}{}\n\nOptions:\n", "help", "Print this message or the help of the given subcommand(s)");
  append_options(out, global_options());
  out += "  -h, --help\n          Print help\n  -V, --version\n          Print version\n";
  return out;
}

// Required options are spelled out and the rest stay behind [OPTIONS], so `restore` gives
// `tovix-driver-helper restore --state-file <STATE_FILE> [OPTIONS]`.
std::string subcommand_usage(const SubcommandSpec& sub) {
  std::string usage = fmt::format("{} {}", kProgramName, sub.name);
  for (const auto& spec : sub.options) {
    if (spec.required) usage += " " + option_usage(spec);
  }
  return usage + " [OPTIONS]";
}

std::string subcommand_help(const SubcommandSpec& sub) {
  std::string out = fmt::format("{}\n\nUsage: {}\n\nOptions:\n", sub.help, subcommand_usage(sub));
  append_options(out, sub.options);
  append_options(out, global_options());
  out += "  -h, --help\n          Print help\n";
  return out;
}

// The text goes to the standard error member and the standard output member stays empty, so a
// usage error is never mixed into captured output.
ParserExit usage_error(const std::string& message, const std::string& usage) {
  return ParserExit{2, "",
                    fmt::format("error: {}\n\nUsage: {}\n\nFor more information, try '--help'.\n", message, usage)};
}

const SubcommandSpec* find_subcommand(std::string_view name) {
  for (const auto& sub : subcommands()) {
    if (name == sub.name) return &sub;
  }
  return nullptr;
}

using Values = std::map<std::string, std::vector<std::string>>;

// front() relies on the list not being empty. That holds for options with a value, whose key is
// created together with its first value, but not for flags, whose list stays empty.
std::optional<std::string> once(const Values& values, const std::string& name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second.front();
}

std::vector<std::string> all(const Values& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

// Presence of the key is the whole answer, as the parser stores a flag with an empty list.
bool flag(const Values& values, const std::string& name) { return values.contains(name); }

// Expects a name from the subcommand table and values that already passed the required-option
// check in parse_command_line.
HelperCommand build_command(std::string_view name, const Values& v) {
  if (name == "inspect") return InspectCommand{all(v, "vid"), all(v, "pid")};
  if (name == "bind") {
    BindCommand bind;
    // The dereference has no check of its own: a `bind` without --instance-id was refused before
    // this point.
    bind.instance_id = *once(v, "instance-id");
    bind.interface_guid = once(v, "interface-guid");
    // The default stands in for an absent option only. `--manufacturer=` stores an empty string,
    // and that empty string is kept.
    bind.manufacturer = once(v, "manufacturer").value_or("Wexlo");
    bind.product = once(v, "product").value_or("TovixR1");
    bind.scratch_dir = once(v, "scratch-dir");
    bind.state_file = once(v, "state-file");
    bind.state_dir = once(v, "state-dir");
    bind.recovery_metadata = once(v, "recovery-metadata");
    bind.package_zip = once(v, "package-zip");
    bind.package_sha256 = once(v, "package-sha256");
    bind.dry_run = flag(v, "dry-run");
    return bind;
  }
  if (name == "restore") return RestoreCommand{*once(v, "state-file"), flag(v, "dry-run")};
  if (name == "list-recovery-points") return ListRecoveryPointsCommand{once(v, "state-dir")};
  if (name == "enum-temp-drivers") return EnumTempDriversCommand{};
  if (name == "cleanup")
    return CleanupCommand{all(v, "oem-inf"), flag(v, "all"), flag(v, "purge-state"), flag(v, "dry-run"),
                          once(v, "state-dir")};
  // The last case has no test of the name, so a table entry without a branch above would run as
  // `status`.
  return StatusCommand{};
}

// Handles `help [SUBCOMMAND]`.
ParserExit help_command(std::span<const std::string> rest) {
  // `rest` holds the words after `help`. Just the first one picks the text; words after it are not
  // looked at.
  if (rest.empty()) return ParserExit{0, root_help(), ""};
  if (const auto* sub = find_subcommand(rest.front())) return ParserExit{0, subcommand_help(*sub), ""};
  return usage_error(fmt::format("unrecognized subcommand '{}'", rest.front()),
                     fmt::format("{} [OPTIONS] <COMMAND>", kProgramName));
}

}  // namespace

// Walks the arguments once, left to right, and returns at the first error, help or version
// request. Missing subcommands and required options are checked after the walk, which is why `bind
// --help` prints help instead of complaining about --instance-id.
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
  const std::string root_usage = fmt::format("{} [OPTIONS] <COMMAND>", kProgramName);
  // Also covers an empty vector, which has no program name at all.
  if (args.size() <= 1) return ParserExit{2, "", root_help()};

  const SubcommandSpec* sub = nullptr;
  // Globals have one map for the whole line, so a repeat is noticed on whichever side of the
  // subcommand it stands. The chosen subcommand's options are kept apart in `locals`.
  Values globals, locals;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Worked out anew for each argument, because errors after the subcommand show that
    // subcommand's usage.
    const std::string usage = sub ? subcommand_usage(*sub) : root_usage;
    if (arg == "-h" || arg == "--help") return ParserExit{0, sub ? subcommand_help(*sub) : root_help(), ""};
    // Past the subcommand these two spellings fall through to the checks below and end as
    // unexpected arguments.
    if (!sub && (arg == "-V" || arg == "--version")) {
      return ParserExit{0, fmt::format("{} {}\n", kProgramName, kHelperVersion), ""};
    }
    // A lone `-` counts as a plain word, both here and as an option value further down.
    if (!arg.starts_with("-") || arg == "-") {
      if (sub) return usage_error(fmt::format("unexpected argument '{}' found", arg), usage);
      // `help` is not in the subcommand table, so it has to be caught before the lookup.
      if (arg == "help") return help_command(std::span(args).subspan(i + 1));
      sub = find_subcommand(arg);
      if (!sub) return usage_error(fmt::format("unrecognized subcommand '{}'", arg), root_usage);
      continue;
    }
    // Refuses short options such as `-v`, and a bare `--`, which has no end-of-options meaning
    // here.
    if (!arg.starts_with("--") || arg == "--") {
      return usage_error(fmt::format("unexpected argument '{}' found", arg), usage);
    }

    // The first `=` splits name from value, so `--state-file=a=b` yields the value `a=b`. For
    // `--pid=4ee7` the sign is at index 5, and the name is the 5 - 2 = 3 characters from index 2:
    // `pid`.
    const auto eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* spec = nullptr;
    Values* target = &globals;
    for (const auto& g : global_options()) {
      if (name == g.name) spec = &g;
    }
    // Before the subcommand only global options are known, so `--vid 18d1 inspect` is refused at
    // `--vid`.
    if (!spec && sub) {
      for (const auto& o : sub->options) {
        if (name == o.name) spec = &o;
      }
      target = &locals;
    }
    if (!spec) return usage_error(fmt::format("unexpected argument '--{}' found", name), usage);

    // Must run before the value is stored, since the test is whether the name already has an
    // entry. In `--trace-id a status --trace-id b` the second use finds the first in `globals`.
    if (spec->kind != Kind::repeatable && target->contains(name)) {
      return usage_error(fmt::format("the argument '{}' cannot be used multiple times", option_usage(*spec)), usage);
    }
    // A flag is recorded by operator[] alone, which creates the empty list that flag() later
    // finds. Both `--dry-run=yes` and `--dry-run=` are errors, because the `=` itself is what is
    // tested.
    if (spec->kind == Kind::flag) {
      if (eq != std::string::npos) {
        return usage_error(
            fmt::format("unexpected value '{}' for '--{}' found; no more were expected", arg.substr(eq + 1), name),
            usage);
      }
      (*target)[name];
      continue;
    }
    std::string value;
    // After `=` the value is taken as it stands, even empty or with a leading dash. In the
    // two-word form a following argument with a leading dash is taken for an option, so
    // `--trace-id=-5` works and `--trace-id -5` reports a missing value.
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && (!args[i + 1].starts_with("-") || args[i + 1] == "-")) {
      // Advancing `i` keeps the loop from reading the value again as an argument of its own.
      value = args[++i];
    } else {
      return usage_error(fmt::format("a value is required for '{}' but none was supplied", option_usage(*spec)), usage);
    }
    (*target)[name].push_back(std::move(value));
  }

  if (!sub) return usage_error("'tovix-driver-helper' requires a subcommand but one was not provided", root_usage);
  // Reports the first missing option in table order. Once this loop passes, build_command may
  // dereference the required values.
  for (const auto& spec : sub->options) {
    if (spec.required && !locals.contains(spec.name)) {
      return usage_error(fmt::format("the following required arguments were not provided:\n  {}", option_usage(spec)),
                         subcommand_usage(*sub));
    }
  }
  return Cli{once(globals, "trace-id"), once(globals, "response-file"), build_command(sub->name, locals)};
}

}  // namespace tovix::driver_helper
