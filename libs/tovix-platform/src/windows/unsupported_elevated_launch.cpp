// Until the shell's "runas" verb is used, this system starts no program elevated: every request fails.

#include "tovix/platform/elevated_launch.hpp"

namespace tovix::platform {
namespace {

// Both calls ignore the request and return the error refused() builds, so run comes back at once
// whatever its timeout.
class UnsupportedElevatedLauncher final : public ElevatedLauncher {
 public:
  std::expected<void, ElevatedLaunchError> launch(const ElevatedLaunchRequest&) override { return refused(); }
  std::expected<void, ElevatedLaunchError> run(const ElevatedLaunchRequest&, std::chrono::milliseconds) override {
    return refused();
  }

 private:
  // The kind is failed, not cancelled or timed_out, so a caller does not take it for a declined
  // prompt or a passed deadline.
  static std::unexpected<ElevatedLaunchError> refused() {
    return std::unexpected(ElevatedLaunchError{ElevatedLaunchError::Kind::failed,
                                               "starting a program elevated is not supported on this platform"});
  }
};

}  // namespace

// The arguments are dropped unused, and the caller still gets a launcher, never null; the refusal
// comes with the first launch or run.
std::unique_ptr<ElevatedLauncher> make_elevated_launcher(std::shared_ptr<ProcessRunner>,
                                                         std::shared_ptr<ElevationProbe>, std::filesystem::path,
                                                         std::chrono::milliseconds) {
  return std::make_unique<UnsupportedElevatedLauncher>();
}

}  // namespace tovix::platform
