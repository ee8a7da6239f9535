#pragma once
// An installer launcher for tests: records every request and answers from a handler (by default: started).

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "tovix/platform/installer_launch.hpp"

namespace tovix::platform {

class FakeInstallerLauncher final : public InstallerLauncher {
 public:
  using Request = std::pair<std::filesystem::path, std::filesystem::path>;  // installer, working folder
  using Handler = std::function<std::expected<void, ElevatedLaunchError>(const Request&)>;

  explicit FakeInstallerLauncher(Handler handler = {}) : handler_(std::move(handler)) {}

  std::expected<void, ElevatedLaunchError> open(const std::filesystem::path& installer,
                                                const std::filesystem::path& working_directory) override;

  // Safe to read while another thread opens.
  std::vector<Request> requests() const;

 private:
  Handler handler_;
  mutable std::mutex requests_lock_;  // guards requests_
  std::vector<Request> requests_;
};

}  // namespace tovix::platform
