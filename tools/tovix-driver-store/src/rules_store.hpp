#pragma once
// The driver store on Linux: driver packages kept as udev rule files in the rules folder, spoken to with the three
// command lines the driver helper uses with the Windows tool. Adding a package writes its rule file (whole, by
// rename) under the next published name; deleting one removes the file; listing reports every whole rule file of
// this tool as a published package, one of its naming that is not whole (cut short, edited by hand) by its
// published name alone, so that it is never taken for gone, and leaves every other file alone. After a change udev reloads its rules and
// re-runs them for the devices concerned, so access follows at once. An exit status here has eight bits, so the
// Windows tool's larger ones (259 for no such package, 3010 for a reboot) cannot be given: no such package is 2; udev that cannot reload
// its rules fails an add, which then leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tovix/platform/process_runner.hpp"

namespace tovix::driver_store {

struct StoreSettings {
  std::filesystem::path rules_dir;  // /etc/udev/rules.d
  std::filesystem::path udevadm;    // absolute
  platform::ProcessRunner& processes;
};

// What one command leaves: its exit status and its two outputs, in the Windows tool's words where the helper
// reads them.
struct CommandOutcome {
  std::int32_t exit_code = 0;
  std::string out;
  std::string err;
};

inline constexpr std::int32_t kExitFailed = 1;
inline constexpr std::int32_t kExitNotFound = 2;  // no such published package
inline constexpr std::int32_t kExitUsage = 64;

CommandOutcome add_package(const StoreSettings& settings, const std::filesystem::path& inf_path);
CommandOutcome delete_package(const StoreSettings& settings, const std::string& published);
CommandOutcome list_packages(const StoreSettings& settings);

// "/add-driver INF /install", "/delete-driver NAME /uninstall /force", "/enum-drivers"; anything else is a usage
// error.
CommandOutcome run_command_line(const StoreSettings& settings, const std::vector<std::string>& arguments);

}  // namespace tovix::driver_store
