// Until the shell's "open" verb is used, this system opens no downloaded installer: every request fails.

#include "tovix/platform/installer_launch.hpp"

namespace tovix::platform {
namespace {

class UnsupportedInstallerLauncher final : public InstallerLauncher {
 public:
  std::expected<void, ElevatedLaunchError> open(const std::filesystem::path&, const std::filesystem::path&) override {
    return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed,
                                               "opening an installer is not supported on this platform"});
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher(std::shared_ptr<ProcessRunner>,
                                                           std::optional<std::filesystem::path>) {
  return std::make_unique<UnsupportedInstallerLauncher>();
}

}  // namespace tovix::platform
