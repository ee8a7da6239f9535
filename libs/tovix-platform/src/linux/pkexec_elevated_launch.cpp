// Elevation on Linux: root needs none, anyone else asks through pkexec. pkexec keeps the program's process and
// replaces itself with the program once the user has consented, so a refusal shows only as pkexec's own exit
// status (126 dismissed, 127 not authorised), and consent as the process's program changing.
//
// A launch therefore waits while the prompt is open, at most the consent wait: pkexec's end with 126 is a
// declined prompt, its process turning into the program is consent. What stays unknowable: an answer given after
// the wait (the launch has already reported success), and a program that itself ends with 126 or 127 at once.

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "tovix/platform/background_process.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/platform/elevated_launch.hpp"

namespace tovix::platform {
namespace {

constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

ElevatedLaunchError start_failure(const Error& error) {
  return {ElevatedLaunchError::Kind::failed, error.message, error.os_error};
}

// What pkexec's own exit status says; any other status is the program's.
std::expected<void, ElevatedLaunchError> consent_verdict(int exit_code) {
  if (exit_code == kPkexecDismissed)
    return std::unexpected(
        ElevatedLaunchError{ElevatedLaunchError::Kind::cancelled, "the request was dismissed", kPkexecDismissed});
  if (exit_code == kPkexecNotAuthorised)
    return std::unexpected(
        ElevatedLaunchError{ElevatedLaunchError::Kind::failed, "not authorised", kPkexecNotAuthorised});
  return {};
}

// The program a process runs now; empty when it cannot be read (gone, or not ours to see).
std::string program_of(int pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.string();
}

// What the launch and pkexec's thread tell each other.
struct ConsentWatch {
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  int pid = 0;
  std::string first_program;
  std::string target;  // the program asked for, as /proc names it
  std::optional<Result<ProcessOutcome>> end;
};

class PkexecElevatedLauncher final : public ElevatedLauncher {
 public:
  PkexecElevatedLauncher(std::shared_ptr<ProcessRunner> runner, std::shared_ptr<ElevationProbe> probe,
                         std::filesystem::path consent_program, std::chrono::milliseconds consent_wait)
      : runner_(std::move(runner)),
        probe_(std::move(probe)),
        consent_program_(std::move(consent_program)),
        consent_wait_(consent_wait) {}

  std::expected<void, ElevatedLaunchError> launch(const ElevatedLaunchRequest& request) override {
    auto process = to_process(request);
    if (!process) return std::unexpected(process.error());
    if (process->executable != request.executable) return launch_after_consent(std::move(*process), request.executable);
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
    if (through_pkexec) return consent_verdict(outcome->exit_code);
    return {};
  }

 private:
  // pkexec runs on a thread of its own to the program's end; the launch returns at the prompt's answer.
  std::expected<void, ElevatedLaunchError> launch_after_consent(ProcessRequest process,
                                                                const std::filesystem::path& program) {
    auto watch = std::make_shared<ConsentWatch>();
    std::error_code ec;
    watch->target = std::filesystem::weakly_canonical(program, ec).string();
    process.on_started = [watch](int pid) {
      std::lock_guard lock(watch->lock);
      watch->pid = pid;
      if (pid > 0) watch->first_program = program_of(pid);
      watch->changed.notify_all();
    };
    try {
      spawn_named("elevated-launch", [runner = runner_, process = std::move(process), watch] {
        auto outcome = runner->run(process);
        std::lock_guard lock(watch->lock);
        watch->end = std::move(outcome);
        watch->changed.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed, e.what(), e.code().value()});
    }
    const Clock& clock = system_clock();
    const auto deadline = clock.now() + consent_wait_;
    std::unique_lock lock(watch->lock);
    while (true) {
      if (watch->end) {
        if (!*watch->end) return std::unexpected(start_failure(watch->end->error()));
        return consent_verdict((*watch->end)->exit_code);
      }
      // Consent shows as the process running the program, or anything but what it first ran. A program that cannot
      // be read (a process just ended, not yet reaped) is no sign of consent.
      if (watch->pid > 0) {
        const std::string now_running = program_of(watch->pid);
        if (!now_running.empty() && (now_running == watch->target || now_running != watch->first_program)) return {};
      }
      if (clock.now() >= deadline) return {};
      watch->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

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
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed,
                                                 consent_program_.string() + ": " + os_error_text(error), error});
    }
    process.arguments.insert(process.arguments.begin(), request.executable.string());
    process.executable = consent_program_;
    return process;
  }

  std::shared_ptr<ProcessRunner> runner_;
  std::shared_ptr<ElevationProbe> probe_;
  std::filesystem::path consent_program_;
  std::chrono::milliseconds consent_wait_;
};

}  // namespace

std::unique_ptr<ElevatedLauncher> make_elevated_launcher(std::shared_ptr<ProcessRunner> runner,
                                                         std::shared_ptr<ElevationProbe> probe,
                                                         std::filesystem::path consent_program,
                                                         std::chrono::milliseconds consent_wait) {
  return std::make_unique<PkexecElevatedLauncher>(std::move(runner), std::move(probe), std::move(consent_program),
                                                  consent_wait);
}

}  // namespace tovix::platform
