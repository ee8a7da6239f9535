#pragma once
// Test support for the driver helper runner: a program folder holding a helper (the real one, linked in, or a
// shell script standing in for a misbehaving one), and a consent program that stands in for pkexec.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "drivers/helper_runner.hpp"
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

}  // namespace tovix_lib::testing
