#pragma once
// Handing a downloaded installer to the desktop to open, as the Windows shell's "open" verb does: the call returns
// once the installer has started (it may ask for consent itself) and never waits for its end.
//
//   auto opened = launcher->open(installer, installer.parent_path());
//   if (!opened && opened.error().kind == ElevatedLaunchError::Kind::cancelled) ...  // the user said no

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "tovix/platform/elevated_launch.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual std::expected<void, ElevatedLaunchError> open(const std::filesystem::path& installer,
                                                        const std::filesystem::path& working_directory) = 0;
};

// This machine's: a downloaded installer is not a program Linux can run, and running a downloaded file is
// never done on its own. Every request is logged; it is carried out only when `installer_command` (an absolute
// path, a setting of the machine's owner) names the program that takes the installer's path as its one
// argument, and is refused ("failed") otherwise.
std::unique_ptr<InstallerLauncher> make_installer_launcher(std::shared_ptr<ProcessRunner> runner,
                                                           std::optional<std::filesystem::path> installer_command);

}  // namespace tovix::platform
