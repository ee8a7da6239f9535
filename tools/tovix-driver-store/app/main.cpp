// tovix-driver-store: the driver store of Linux for the Tovix driver helper (see rules_store.hpp). The rules folder
// and udevadm are fixed; two variables point them elsewhere for test trees. The helper runs this tool as root only
// through pkexec, which clears the environment, so a user's setting reaches no elevated run.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rules_store.hpp"
#include "tovix/base/descriptor.hpp"
#include "tovix/platform/process_runner.hpp"

namespace {

constexpr const char* kRulesDir = "/etc/udev/rules.d";
constexpr const char* kUdevadm = "/usr/bin/udevadm";

std::string setting(const char* variable, const char* otherwise) {
  const char* value = std::getenv(variable);
  return value && *value ? value : otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  auto processes = tovix::platform::make_process_runner();
  const tovix::driver_store::StoreSettings settings{setting("TOVIX_UDEV_RULES_DIR", kRulesDir),
                                                    setting("TOVIX_UDEVADM", kUdevadm), *processes};
  const auto outcome = tovix::driver_store::run_command_line(settings, std::vector<std::string>(argv + 1, argv + argc));
  // A closed output counts as written: the exit status still tells the outcome.
  (void)tovix::write_all(STDOUT_FILENO, outcome.out);
  (void)tovix::write_all(STDERR_FILENO, outcome.err);
  return outcome.exit_code;
}
