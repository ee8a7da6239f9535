/*
 * Records elevated launches and runs, in separate lists, without starting anything; the optional
 * handler decides the outcome, and without one the call succeeds.
 */
#include "tovix/platform/fake/fake_elevated_launch.hpp"

namespace tovix::platform {

std::expected<void, ElevatedLaunchError> FakeElevatedLauncher::launch(const ElevatedLaunchRequest& request) {
  launches.push_back(request);
  return handler ? handler(request) : std::expected<void, ElevatedLaunchError>{};
}

std::expected<void, ElevatedLaunchError> FakeElevatedLauncher::run(const ElevatedLaunchRequest& request,
                                                                   std::chrono::milliseconds timeout) {
  runs.emplace_back(request, timeout);
  return handler ? handler(request) : std::expected<void, ElevatedLaunchError>{};
}

// Ready-made error for a handler to return when a test plays the user's refusal.
ElevatedLaunchError FakeElevatedLauncher::declined() {
  return {ElevatedLaunchError::Kind::cancelled, "The operation was canceled by the user.", 1223};
}

}  // namespace tovix::platform
