/*
 * Records requests to open an installer and starts nothing; the handler, if set, decides the
 * result, otherwise it is success.
 */
#include "tovix/platform/fake/fake_installer_launch.hpp"

namespace tovix::platform {

std::expected<void, ElevatedLaunchError> FakeInstallerLauncher::open(const std::filesystem::path& installer,
                                                                     const std::filesystem::path& working_directory) {
  Request request{installer, working_directory};
  {
    std::lock_guard lock(requests_lock_);
    requests_.push_back(request);
  }
  return handler_ ? handler_(request) : std::expected<void, ElevatedLaunchError>{};
}

std::vector<FakeInstallerLauncher::Request> FakeInstallerLauncher::requests() const {
  std::lock_guard lock(requests_lock_);
  return requests_;
}

}  // namespace tovix::platform
