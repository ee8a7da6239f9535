#pragma once
// Starting a program with administrator rights, as the Windows shell's "runas" verb does: the user may be asked
// to consent first, and may decline. Serves the CH340 driver installer (started and left to run) and the driver
// runner's elevated helper runs (waited for with a deadline, the answer coming back in a file).
//
//   auto launched = launcher.launch({installer, {}, installer.parent_path()});
//   if (!launched && launched.error().kind == ElevatedLaunchError::Kind::cancelled) ...  // the user said no

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovix/platform/elevation.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {

struct ElevatedLaunchRequest {
  // Must be absolute, as for the process runner.
  std::filesystem::path executable;
  // Each element reaches the program as one argument, unchanged.
  std::vector<std::string> arguments;
  // None: this process's working folder.
  std::optional<std::filesystem::path> working_directory;
  // A window shown normally (an installer) or hidden (a console helper).
  bool show_window = true;
};

struct ElevatedLaunchError {
  enum class Kind {
    cancelled,  // the user declined the elevation prompt
    failed,     // the program could not be started elevated
    timed_out,  // run() only: the program had not ended by the deadline and was killed
  };
  Kind kind = Kind::failed;
  std::string description;       // the system's text for the failure
  std::int64_t system_code = 0;  // the system's error number (Windows: 1223 for a declined prompt)
};

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;

  // Starts the program and returns once it runs; its end and exit status are never learned.
  virtual std::expected<void, ElevatedLaunchError> launch(const ElevatedLaunchRequest& request) = 0;

  // Starts the program and waits at most `timeout` for its end. The exit status is not reported: an elevated
  // program answers through a file of its own.
  virtual std::expected<void, ElevatedLaunchError> run(const ElevatedLaunchRequest& request,
                                                       std::chrono::milliseconds timeout) = 0;
};

// This machine's: a process that already has the rights (root) starts the program directly; otherwise it goes
// through pkexec, the desktop's consent prompt, whose "dismissed" status counts as declined. pkexec asks after
// its process has started, so a launch waits while the prompt is open, at most `consent_wait`: a prompt declined
// within it is `cancelled`; one still open then is reported as launched, since its answer cannot be learned.
// `consent_program` is pkexec's path (tests name a stand-in). On Windows: ShellExecuteExW with the verb "runas"
// (an elevated token, TokenElevation, uses "open"), the arguments quoted by the command-line convention; a declined
// prompt is ERROR_CANCELLED (1223), and `runner`, `consent_program` and `consent_wait` are not used.
inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";
inline constexpr std::chrono::milliseconds kConsentWait{120'000};
std::unique_ptr<ElevatedLauncher> make_elevated_launcher(std::shared_ptr<ProcessRunner> runner,
                                                         std::shared_ptr<ElevationProbe> probe,
                                                         std::filesystem::path consent_program = kPkexecPath,
                                                         std::chrono::milliseconds consent_wait = kConsentWait);

}  // namespace tovix::platform
