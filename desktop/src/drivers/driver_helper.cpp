/*
 * Turns the page's driver commands into runs of a separate helper program. A command goes through
 * run_planned or run_listing, which read the arguments, draw a trace id and end up with a
 * HelperCall: the runner, the argument list, the time-out and, for runs that change something, a
 * journal plan. run_and_answer then carries that out away from the shell's thread, writes the
 * journal line and resolves the call. The trace id ties these together, as the same one goes into
 * the helper's arguments, the failure envelope and the journal.
 */
#include "drivers/driver_helper.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "command/command_args.hpp"
#include "command/program_state.hpp"
#include "drivers/helper_runner.hpp"
#include "drivers/helper_state.hpp"
#include "drivers/install_plan.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix_lib::driver_helper {
namespace {

using std::chrono::seconds;
constexpr seconds kInspectTimeout{10};
constexpr seconds kListTimeout{20};
constexpr seconds kRestoreTimeout{120};
constexpr seconds kCleanupTimeout{120};
// Bind has the longest limit, 300 seconds; the limit covers the whole helper run, so it has to
// leave room for the slowest bind.
constexpr seconds kBindTimeout{300};

// What the journal line of a store-changing command holds beyond its outcome; none for a dry run.
struct JournalPlan {
  // The optional members stay empty when the command does not know them: restore and cleanup fill
  // in the event alone, bind fills in all it can.
  DriverJournalEvent event;
  std::optional<std::string> package_source;
  std::optional<std::string> package_key;
  std::optional<std::string> hardware_id;
  std::optional<std::string> instance_id;
};

struct HelperCall {
  // Runs directly unless a command swaps in the elevated runner.
  HelperRun run = run_driver_helper;
  HelperArgs args;
  std::chrono::milliseconds timeout;
  std::optional<JournalPlan> journal;
};

void journal_answer(DriverJournal& journal, const JournalPlan& plan, const nlohmann::json& answer,
                    const std::string& trace_id) {
  // The outcome is read from the answer itself, so a helper that reports an error and a run that
  // never gave an answer, which has a failure envelope instead, are journalled by the same path.
  const AnswerOutcome outcome = response_error_code(answer);
  DriverJournalEntry entry = DriverJournalEntry::fresh(plan.event, outcome.outcome);
  entry.code = outcome.code;
  entry.trace_id = trace_id;
  entry.package_source = plan.package_source;
  entry.package_key = plan.package_key;
  entry.hardware_id = plan.hardware_id;
  entry.instance_id = plan.instance_id;
  journal.append(entry);
}

// Runs the helper once on the blocking pool and answers with its answer or the failure envelope; the shell's
// thread is never held for the run's time-out.
void run_and_answer(tovix::shell::Invocation call, const DriverHelperState& helper_state, const ProgramState& program,
                    std::string trace_id, HelperCall helper) {
  // The work may run after this function has returned, so it holds its own copies of the host, the
  // journal and the trace id and keeps no reference to the two state parameters.
  auto work = [host = helper_state.host, journal = program.driver_journal, trace_id = std::move(trace_id),
               helper = std::move(helper)] {
    nlohmann::json answer;
    // An exception from the runner becomes a helper_wait_failed envelope, so the page gets an
    // answer of the same kind as for a run that returns an error.
    try {
      auto ran = helper.run(*host, helper.args, helper.timeout);
      answer = ran ? std::move(*ran) : failure_envelope(ran.error(), trace_id);
    } catch (const std::exception& fault) {
      answer = failure_envelope({"helper_wait_failed", fault.what()}, trace_id);
    }
    // Journalled before the answer is handed on, so by the time the page hears of the outcome its
    // line has been appended.
    if (helper.journal) journal_answer(*journal, *helper.journal, answer, trace_id);
    return answer;
  };
  tovix::shell::Shell* const shell = call.shell;  // read before `call` moves into `then`
  auto then = [call = std::move(call)](const nlohmann::json& answer) mutable { call.reply.resolve(answer.dump()); };
  // Without a shell there is no pool to use, so the work and the answer run here, one after the
  // other, on the caller's thread.
  if (shell == nullptr) {
    then(work());
    return;
  }
  shell->runtime().blocking(std::move(work), std::move(then));
}

// None means the call has already been rejected, so the caller must just return and not answer
// again.
std::optional<std::string> fresh_trace_id(tovix::shell::Invocation& call) {
  auto id = tovix::Uuid::random_v4();
  if (!id) {
    call.reply.reject_text(id.error().message);
    return std::nullopt;
  }
  return id->hyphenated();
}

// Repeats the option before each value: "--vid" with the values 04e8 and 18d1 adds --vid 04e8
// --vid 18d1. An empty list adds nothing.
void add_repeated(HelperArgs& args, std::string_view option, const std::vector<std::string>& values) {
  for (const auto& value : values) {
    args.emplace_back(option);
    args.push_back(value);
  }
}

// A text member of the page's recovery metadata, for the journal.
std::optional<std::string> metadata_text(const std::optional<nlohmann::json>& metadata, std::string_view key) {
  // The page can send any JSON here. A missing member, or one that is not text, gives none instead
  // of the exception get would throw for a number.
  if (!metadata || !metadata->is_object()) return std::nullopt;
  const auto found = metadata->find(key);
  if (found == metadata->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A variable that is set but empty gives an empty string, not none, which is why user_state_dir
// also tests XDG_DATA_HOME and HOME for emptiness.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Runs that read or write the recovery points name this user's folder: an elevated run has root's environment and
// would otherwise keep them where this user's listing never looks.
void add_state_dir(HelperArgs& args) {
  // With no folder known the option is left out and the helper runs without it.
  auto dir = user_state_dir();
  if (!dir) return;
  // Made here, as this user: one an elevated run made would be root's, and this user's own runs could not write it.
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  args.insert(args.end(), {"--state-dir", *dir});
}

// Commands without arguments: the subcommand and the trace id.
void run_listing(tovix::shell::Invocation call, const char* subcommand, bool names_state_dir) {
  auto args = read_args(call, State<DriverHelperState>{"state"}, State<ProgramState>{"state"});
  if (!args) return;
  auto trace_id = fresh_trace_id(call);
  if (!trace_id) return;
  // The trace id is copied into the argument list here and moved away only in the last call below.
  HelperCall helper{run_driver_helper, {subcommand, "--trace-id", *trace_id}, kListTimeout, std::nullopt};
  if (names_state_dir) add_state_dir(helper.args);
  run_and_answer(std::move(call), *std::get<0>(*args), *std::get<1>(*args), std::move(*trace_id), std::move(helper));
}

// Commands with arguments: reads them as `Args`, draws the trace id and runs what `plan(call, args, trace_id)`
// makes of them; a plan that gives none has refused the call itself.
template <class Args, class Plan>
void run_planned(tovix::shell::Invocation call, Plan plan) {
  auto args = read_args(call, State<DriverHelperState>{"state"}, State<ProgramState>{"state"}, Arg<Args>{"args"});
  if (!args) return;
  auto& [helper_state, program, command] = *args;
  auto trace_id = fresh_trace_id(call);
  if (!trace_id) return;
  // The plan gets the call by reference so that it can reject it, which is why the call is moved
  // on only afterwards. The trace id has to exist by now because the plan writes it into the
  // arguments.
  std::optional<HelperCall> helper = plan(call, command, *trace_id);
  if (!helper) return;
  run_and_answer(std::move(call), *helper_state, *program, std::move(*trace_id), std::move(*helper));
}

}  // namespace

std::optional<std::string> user_state_dir() {
  namespace fs = std::filesystem;
  std::optional<fs::path> base;
  // The first variable that applies wins. With only HOME=/home/u set, the result is
  // /home/u/.local/share/Tovix/driver-helper, before links are resolved.
  if (auto local = variable("LOCALAPPDATA"))
    base = fs::path(*local);
  else if (auto roaming = variable("APPDATA"))
    base = fs::path(*roaming);
  else if (auto xdg = variable("XDG_DATA_HOME"); xdg && !xdg->empty())
    base = fs::path(*xdg);
  else if (auto home = variable("HOME"); home && !home->empty())
    base = fs::path(*home) / ".local" / "share";
  if (!base) return std::nullopt;
  std::error_code ec;
  // Links resolved: the helper takes the folder only by a path that passes through none.
  const fs::path absolute = fs::absolute(*base / "Tovix" / "driver-helper", ec);
  if (ec) return std::nullopt;
  // The weak form accepts a path whose last parts do not exist yet, so this also works before
  // add_state_dir has made the folder.
  const fs::path dir = fs::weakly_canonical(absolute, ec);
  if (ec) return std::nullopt;
  return dir.string();
}

std::string recovery_metadata_text(const std::optional<nlohmann::json>& metadata, const std::string& trace_id) {
  nlohmann::json value = metadata.value_or(nlohmann::json::object());
  // Replaces an operationTraceId the page may have sent. Absent metadata becomes an object with
  // this one member, while an array or a plain value passes through unchanged, as it has no place
  // for it.
  if (value.is_object()) value["operationTraceId"] = trace_id;
  return value.dump();
}

void driver_helper_inspect(tovix::shell::Invocation call) {
  run_planned<InspectArgs>(std::move(call), [](auto&, const InspectArgs& inspect, const std::string& trace_id) {
    // Inspect is neither elevated nor journalled. Without vid or pid values the helper gets only
    // the subcommand and the trace id.
    HelperCall helper{run_driver_helper, {"inspect", "--trace-id", trace_id}, kInspectTimeout, std::nullopt};
    add_repeated(helper.args, "--vid", inspect.vid);
    add_repeated(helper.args, "--pid", inspect.pid);
    return std::optional(std::move(helper));
  });
}

void driver_helper_bind(tovix::shell::Invocation call) {
  run_planned<BindHelperArgs>(
      std::move(call),
      [](tovix::shell::Invocation& call, const BindHelperArgs& bind,
         const std::string& trace_id) -> std::optional<HelperCall> {
        std::string metadata;
        // Writing JSON throws when a string in it is not valid UTF-8. The call is rejected here,
        // before any helper is started.
        try {
          metadata = recovery_metadata_text(bind.recovery_metadata, trace_id);
        } catch (const nlohmann::json::exception& fault) {
          call.reply.reject_text(std::string("recovery_metadata_encode: ") + fault.what());
          return std::nullopt;
        }
        HelperCall helper{run_driver_helper,
                          {"bind", "--trace-id", trace_id, "--instance-id", bind.instance_id, "--manufacturer",
                           bind.manufacturer, "--product", bind.product, "--recovery-metadata", metadata},
                          kBindTimeout,
                          std::nullopt};
        if (bind.interface_guid) helper.args.insert(helper.args.end(), {"--interface-guid", *bind.interface_guid});
        if (bind.dry_run) helper.args.emplace_back("--dry-run");
        if (bind.package_zip_path) {
          helper.args.insert(helper.args.end(), {"--package-zip", *bind.package_zip_path});
          // The digest option is added only when verified_package_sha256 gives one for this path.
          if (auto digest = drivers::verified_package_sha256(*bind.package_zip_path))
            helper.args.insert(helper.args.end(), {"--package-sha256", *digest});
        }
        add_state_dir(helper.args);
        // A dry run ignores `elevated` and leaves no journal line; it stays with the direct runner
        // set above.
        if (!bind.dry_run) {
          if (bind.elevated) helper.run = run_driver_helper_elevated;
          // The package and hardware fields come from the page's metadata and stay empty where it
          // lacks them; the instance id is the one passed to the helper.
          helper.journal = JournalPlan{DriverJournalEvent::DriverInstall,
                                       metadata_text(bind.recovery_metadata, "packageSource"),
                                       metadata_text(bind.recovery_metadata, "packageKey"),
                                       metadata_text(bind.recovery_metadata, "targetHardwareId"), bind.instance_id};
        }
        return helper;
      });
}

void driver_helper_restore(tovix::shell::Invocation call) {
  run_planned<RestoreHelperArgs>(
      std::move(call), [](auto&, const RestoreHelperArgs& restore, const std::string& trace_id) {
        HelperCall helper{run_driver_helper,
                          {"restore", "--trace-id", trace_id, "--state-file", restore.state_file},
                          kRestoreTimeout,
                          std::nullopt};
        if (restore.dry_run) helper.args.emplace_back("--dry-run");
        // As with bind, only a real run may be elevated and is journalled. The state file is named
        // outright, so no state folder is passed.
        if (!restore.dry_run) {
          if (restore.elevated) helper.run = run_driver_helper_elevated;
          helper.journal = JournalPlan{DriverJournalEvent::DriverRestore, {}, {}, {}, {}};
        }
        return std::optional(std::move(helper));
      });
}

void driver_list_recovery_points(tovix::shell::Invocation call) {
  run_listing(std::move(call), "list-recovery-points", true);
}

void driver_list_temp_drivers(tovix::shell::Invocation call) {
  run_listing(std::move(call), "enum-temp-drivers", false);
}

void driver_cleanup_temp_drivers(tovix::shell::Invocation call) {
  run_planned<CleanupArgs>(std::move(call), [](auto&, const CleanupArgs& cleanup, const std::string& trace_id) {
    // Starts out elevated, the reverse of bind and restore, because CleanupArgs has no `elevated`
    // member; the dry-run branch below switches back to the direct runner.
    HelperCall helper{run_driver_helper_elevated, {"cleanup", "--trace-id", trace_id}, kCleanupTimeout, std::nullopt};
    add_repeated(helper.args, "--oem-inf", cleanup.oem_inf);
    if (cleanup.all) helper.args.emplace_back("--all");
    if (cleanup.purge_state) helper.args.emplace_back("--purge-state");
    add_state_dir(helper.args);
    if (cleanup.dry_run) {
      helper.args.emplace_back("--dry-run");
      helper.run = run_driver_helper;
    } else {
      helper.journal = JournalPlan{DriverJournalEvent::TempDriverCleanup, {}, {}, {}, {}};
    }
    return std::optional(std::move(helper));
  });
}

}  // namespace tovix_lib::driver_helper
