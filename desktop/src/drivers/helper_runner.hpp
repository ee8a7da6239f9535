#pragma once
// Running the driver helper program `tovix-driver-helper` and reading its one JSON answer: directly (its outputs
// captured, a deadline, the child killed and reaped at it) or elevated (through the platform's elevated launch,
// the answer coming back in a response file). Every way a run can fail is an error with a stable code:
//
//   helper_not_found, helper_spawn_failed, helper_wait_failed, helper_timeout, helper_empty_output,
//   helper_decode_failed, uac_cancelled, helper_elevation_failed
//
// The helper is looked for only beside the running program and in its resources/bin folder: never through a
// search path, the working folder or a parent folder, since the program it names may run with full rights.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/driver_journal.hpp"
#include "tovix/base/error.hpp"
#include "tovix/platform/elevated_launch.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix_lib::driver_helper {

inline constexpr std::string_view kHelperFileName = "tovix-driver-helper";
// A helper answer is a few kilobytes; far more is a helper gone wrong, which must not fill our memory.
inline constexpr std::size_t kMaxHelperOutputBytes = 16 * 1024 * 1024;

// What the runner needs of the system, and the helper path found once for the rest of the process.
struct HelperHost {
  // This program's: the folder of the running executable, the system's process runner and elevated launch.
  static std::shared_ptr<HelperHost> for_this_program();

  // The folder of the running executable, or why it is not known ("helper_not_found" with "current_exe: " and
  // the system's text, or "current_exe has no parent").
  tovix::Result<std::filesystem::path> program_dir = tovix::fail("helper_not_found", "current_exe has no parent");
  std::shared_ptr<tovix::platform::ProcessRunner> processes;
  std::shared_ptr<tovix::platform::ElevatedLauncher> elevation;

  std::mutex path_lock;  // guards found_path; never held during a search or a run
  std::optional<std::filesystem::path> found_path;
};

// The folder of the executable that the link `exe_link` (normally /proc/self/exe) names.
tovix::Result<std::filesystem::path> program_dir_of(const std::filesystem::path& exe_link);

using HelperArgs = std::vector<std::string>;
using HelperRun = tovix::Result<nlohmann::json> (*)(HelperHost& host, const HelperArgs& args,
                                                    std::chrono::milliseconds timeout);

// The cached path, else the first of program_dir/tovix-driver-helper and program_dir/resources/bin/… that is a
// regular file (then cached). The failure text names every candidate.
tovix::Result<std::filesystem::path> find_driver_helper(HelperHost& host);

// The direct run: the answer whatever the exit status (a helper that answers `ok` false exits with 1).
tovix::Result<nlohmann::json> run_driver_helper(HelperHost& host, const HelperArgs& args,
                                                std::chrono::milliseconds timeout);

// The elevated run: "--response-file" and a new file in a private folder of our own are appended; the helper
// creates that file exclusively, and it is read and removed once the helper has ended.
tovix::Result<nlohmann::json> run_driver_helper_elevated(HelperHost& host, const HelperArgs& args,
                                                         std::chrono::milliseconds timeout);

// The stand-in for a failed helper answer: {"error":{"code","message"},"helper_version","ok":false,"platform",
// "trace_id"}.
nlohmann::json failure_envelope(const tovix::Error& error, std::string_view trace_id);

// Ok only when the answer's `ok` is the boolean true; otherwise fail, with the `error`.`code` text when there is one.
struct AnswerOutcome {
  JournalOutcome outcome;
  std::optional<std::string> code;
};
AnswerOutcome response_error_code(const nlohmann::json& answer);

}  // namespace tovix_lib::driver_helper
