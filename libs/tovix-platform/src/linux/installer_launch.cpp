/*
 * Opens a downloaded installer by handing its path to a configured command, and refuses when no
 * command is set. The launcher logs the request, builds a detached process request and gives it to
 * the shared runner, whose start error becomes the caller's error.
 */
#include "tovix/platform/installer_launch.hpp"

#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {
namespace {

constexpr const char* kInstallerLaunchLogTarget = "tovix_platform::installer_launch";

class CommandInstallerLauncher final : public InstallerLauncher {
 public:
  CommandInstallerLauncher(std::shared_ptr<ProcessRunner> runner, std::optional<std::filesystem::path> command)
      : runner_(std::move(runner)), command_(std::move(command)) {}

  std::expected<void, ElevatedLaunchError> open(const std::filesystem::path& installer,
                                                const std::filesystem::path& working_directory) override {
    // Logged before the check below, so a refused open leaves a record too, with an empty command.
    log::emit(kInstallerLaunchLogTarget, log::Level::info, "installer open requested",
              {{"installer", installer.string()}, {"command", command_ ? command_->string() : ""}});
    if (!command_)
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed,
                                                 "no installer command is set; a downloaded file is not run", 0});
    // The path is one element of the argument list, so a space in it does not make two arguments.
    ProcessRequest request(*command_, {installer.string()});
    request.working_directory = working_directory;
    // The installer outlives the program, which exits right after this call: nothing of ours may tie it to us.
    request.detached = true;
    // Only the start is judged: an exit status in the outcome is not looked at, so a command that
    // starts and then fails still counts as opened.
    auto started = runner_->run(request);
    if (!started)
      return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed, started.error().message, 0});
    return {};
  }

 private:
  std::shared_ptr<ProcessRunner> runner_;
  std::optional<std::filesystem::path> command_;
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher(std::shared_ptr<ProcessRunner> runner,
                                                           std::optional<std::filesystem::path> installer_command) {
  return std::make_unique<CommandInstallerLauncher>(std::move(runner), std::move(installer_command));
}

}  // namespace tovix::platform
