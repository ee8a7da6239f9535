// Elevation on Linux: root needs none, anyone else asks through pkexec. pkexec keeps the program's process and
// replaces itself with the program once the user has consented, so a refusal shows only as pkexec's own exit
// status (126 dismissed, 127 not authorised).

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "tovix/platform/background_process.hpp"
#include "tovix/platform/elevated_launch.hpp"

namespace tovix::platform {
namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// The number in the runner's "… (os error N)" text; 0 when there is none.
std::int64_t os_error_number(std::string_view message) {
  const auto at = message.rfind("(os error ");
  if (at == std::string_view::npos) return 0;
  std::int64_t number = 0;
  const char* begin = message.data() + at + 10;
  std::from_chars(begin, message.data() + message.size(), number);
  return number;
}

ElevatedLaunchError start_failure(const Error& error) {
  return {ElevatedLaunchError::Kind::failed, error.message, os_error_number(error.message)};
}

class PkexecElevatedLauncher final : public ElevatedLauncher {
 public:
  PkexecElevatedLauncher(std::shared_ptr<ProcessRunner> runner, std::shared_ptr<ElevationProbe> probe,
                         std::filesystem::path consent_program)
      : runner_(std::move(runner)), probe_(std::move(probe)), consent_program_(std::move(consent_program)) {}

  std::expected<void, ElevatedLaunchError> launch(const ElevatedLaunchRequest& request) override {
    auto process = to_process(request);
    if (!process) return std::unexpected(process.error());
    auto started = run_in_background(runner_, std::move(*process), "elevated-launch", nullptr);
    if (!started) return std::unexpected(start_failure(started.error()));
    return {};
  }

  std::expected<void, ElevatedLaunchError> run(const ElevatedLaunchRequest& request,
                                               std::chrono::milliseconds timeout) override {
    auto process = to_process(request);
    if (!process) return std::unexpected(process.error());
    const bool through_pkexec = process->executable != request.executable;
    process->deadline = timeout;
    auto outcome = runner_->run(*process);
    if (!outcome && outcome.error().code == "process_timeout")
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::timed_out, outcome.error().message, 0});
    if (!outcome) return std::unexpected(start_failure(outcome.error()));
    if (through_pkexec && outcome->exit_code == kPkexecDismissed)
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::cancelled, "the request was dismissed",
                                                 kPkexecDismissed});
    if (through_pkexec && outcome->exit_code == kPkexecNotAuthorised)
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed, "not authorised",
                                                 kPkexecNotAuthorised});
    return {};
  }

 private:
  std::expected<ProcessRequest, ElevatedLaunchError> to_process(const ElevatedLaunchRequest& request) const {
    if (!request.executable.is_absolute()) {
      return std::unexpected(ElevatedLaunchError{
          ElevatedLaunchError::Kind::failed,
          fmt::format("executable path must be absolute, got \"{}\"", request.executable.string()), 0});
    }
    ProcessRequest process{request.executable, request.arguments};
    process.working_directory = request.working_directory;
    if (probe_->is_elevated()) return process;
    if (::access(consent_program_.c_str(), X_OK) != 0) {
      const int error = errno;
      return std::unexpected(ElevatedLaunchError{
          ElevatedLaunchError::Kind::failed,
          fmt::format("{}: {} (os error {})", consent_program_.string(), std::strerror(error), error), error});
    }
    process.arguments.insert(process.arguments.begin(), request.executable.string());
    process.executable = consent_program_;
    return process;
  }

  std::shared_ptr<ProcessRunner> runner_;
  std::shared_ptr<ElevationProbe> probe_;
  std::filesystem::path consent_program_;
};

}  // namespace

std::unique_ptr<ElevatedLauncher> make_elevated_launcher(std::shared_ptr<ProcessRunner> runner,
                                                         std::shared_ptr<ElevationProbe> probe,
                                                         std::filesystem::path consent_program) {
  return std::make_unique<PkexecElevatedLauncher>(std::move(runner), std::move(probe), std::move(consent_program));
}

}  // namespace tovix::platform
