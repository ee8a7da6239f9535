#pragma once
// Test support for the driver helper runner: a program folder holding a helper (the real one, linked in, or a
// shell script standing in for a misbehaving one), and a consent program that stands in for pkexec.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "drivers/helper_runner.hpp"
#include "helper_process.hpp"
#include "tovix/platform/fake/fake_elevation.hpp"

namespace tovix_lib::testing {

inline std::filesystem::path write_script(const std::filesystem::path& file, const std::string& body) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

// A consent program that consents (runs its arguments) or declines (pkexec's "dismissed" status).
inline std::filesystem::path consent_program(const std::filesystem::path& dir, bool consents) {
  return write_script(dir / (consents ? "consent-yes" : "consent-no"), consents ? "exec \"$@\"" : "exit 126");
}

// A stand-in for pkexec that treats the program as pkexec does: the caller's environment is cleared, HOME, USER,
// LOGNAME, SHELL and PATH are the target user's (root, whose home is `root_home` here) and PKEXEC_UID is the
// caller's. `system` holds what the system's own configuration gives an elevated program (the driver-store tool,
// the device tree), which no variable of the caller's can reach.
inline std::filesystem::path pkexec_standin(const std::filesystem::path& dir, const std::filesystem::path& root_home,
                                            const std::map<std::string, std::string>& system) {
  std::string body = "exec /usr/bin/env -i HOME='" + root_home.string() +
                     "' USER=root LOGNAME=root SHELL=/bin/sh PATH=/usr/sbin:/usr/bin:/sbin:/bin PKEXEC_UID=\"$(id -u)\"";
  for (const auto& [name, value] : system) body += " " + name + "='" + value + "'";
  return write_script(dir / "pkexec", body + " \"$@\"");
}

// A host whose helper lives in `program_dir`; elevation goes through `consent` as an unprivileged user's would.
inline std::shared_ptr<driver_helper::HelperHost> helper_host(const std::filesystem::path& program_dir,
                                                              const std::filesystem::path& consent) {
  auto host = std::make_shared<driver_helper::HelperHost>();
  host->program_dir = program_dir;
  host->processes = tovix::platform::make_process_runner();
  host->elevation = tovix::platform::make_elevated_launcher(
      host->processes, std::make_shared<tovix::platform::FakeElevationProbe>(false), consent);
  return host;
}

// The real helper, linked into `program_dir`, on a machine below `dir`: the helper tests' sysfs-shaped phone in
// devices/, the fake driver-store tool with its store in store/ and the helper's records in record/.
inline void real_helper_on_test_machine(const std::filesystem::path& dir, const std::filesystem::path& program_dir) {
  tovix::driver_helper::testing::build_phone_tree(dir / "devices");
  std::filesystem::create_directories(dir / "store");
  ::setenv("TOVIX_USB_SYSFS_ROOT", (dir / "devices").c_str(), 1);
  ::setenv("TOVIX_DRIVER_STORE_TOOL", TOVIX_FAKE_DRIVER_STORE_TOOL, 1);
  ::setenv("TOVIX_FAKE_DRIVER_STORE", (dir / "store").c_str(), 1);
  ::setenv("TOVIX_DRIVER_HELPER_RECORD_DIR", (dir / "record").c_str(), 1);
  std::filesystem::create_directories(program_dir);
  std::filesystem::create_symlink(TOVIX_DRIVER_HELPER_BINARY, program_dir / driver_helper::kHelperFileName);
}

}  // namespace tovix_lib::testing
