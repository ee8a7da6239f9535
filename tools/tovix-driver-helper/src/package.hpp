#pragma once
// Taking apart a driver package prepared elsewhere: exactly one INF and one CAT, every file member flattened
// into one folder, and an INF that names the bind target's hardware id.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// Members above this size are refused rather than read into memory: real driver packages are a few MiB.
inline constexpr std::uint64_t kMaxPackageMemberBytes = 64ull * 1024 * 1024;

// Errors carry the "driver_package_" codes. With `expected_sha256`, the file as opened must still hash to it (the
// package the desktop verified, not one swapped in since): "driver_package_digest_mismatch" otherwise.
Result<PreparedInstall> extract_package(const std::filesystem::path& package_zip,
                                        const std::filesystem::path& package_dir, std::string_view hardware_id,
                                        std::uint64_t max_member_bytes = kMaxPackageMemberBytes,
                                        const std::optional<std::string>& expected_sha256 = std::nullopt);

}  // namespace tovix::driver_helper::bind
