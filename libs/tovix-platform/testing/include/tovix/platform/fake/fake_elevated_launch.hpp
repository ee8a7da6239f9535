#pragma once
// An elevated launcher for tests: records every request and answers from a handler (by default: started).

#include <chrono>
#include <functional>
#include <vector>

#include "tovix/platform/elevated_launch.hpp"

namespace tovix::platform {

class FakeElevatedLauncher final : public ElevatedLauncher {
 public:
  using Handler = std::function<std::expected<void, ElevatedLaunchError>(const ElevatedLaunchRequest&)>;

  std::expected<void, ElevatedLaunchError> launch(const ElevatedLaunchRequest& request) override;
  std::expected<void, ElevatedLaunchError> run(const ElevatedLaunchRequest& request,
                                               std::chrono::milliseconds timeout) override;

  // The answer of a user who declines the prompt, as the system reports it.
  static ElevatedLaunchError declined();

  Handler handler;
  std::vector<ElevatedLaunchRequest> launches;
  std::vector<std::pair<ElevatedLaunchRequest, std::chrono::milliseconds>> runs;
};

}  // namespace tovix::platform
