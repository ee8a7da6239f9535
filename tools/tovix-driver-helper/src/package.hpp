#pragma once
// Taking apart a driver package prepared elsewhere: exactly one INF and one CAT, every file member flattened
// into one folder, and an INF that names the bind target's hardware id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "safe_file.hpp"
#include "tovix/base/error.hpp"

namespace tovix::driver_helper::bind {

// What bind installs, whichever way it was prepared.
struct PreparedInstall {
  std::filesystem::path inf_path;
  std::optional<std::filesystem::path> cat_path;
  std::string interface_guid;
  std::string package_source;  // "generated" or "package_zip"
  bool signed_cat = false;
};

// Real driver packages are a few files of a few MiB. Past these bounds a package is refused rather than read into
// memory (one member) or onto the disk (all of them), so that an archive cannot fill either.
struct PackageLimits {
  std::uint64_t member_bytes = 64ull * 1024 * 1024;
  std::uint64_t total_bytes = 256ull * 1024 * 1024;  // all file members together, uncompressed
  std::uint64_t members = 1024;                      // entries of the archive's directory, folders included
};

// Errors carry the "driver_package_" codes; a package past its limits is "driver_package_read_failed". With
// `expected_sha256`, the file as opened must still hash to it (the package the desktop verified, not one swapped in
// since): "driver_package_digest_mismatch" otherwise. `package_dir` lies in a folder of `origin`.
Result<PreparedInstall> extract_package(const std::filesystem::path& package_zip,
                                        const std::filesystem::path& package_dir, std::string_view hardware_id,
                                        const PackageLimits& limits = {},
                                        const std::optional<std::string>& expected_sha256 = std::nullopt,
                                        PathOrigin origin = PathOrigin::caller);

}  // namespace tovix::driver_helper::bind
