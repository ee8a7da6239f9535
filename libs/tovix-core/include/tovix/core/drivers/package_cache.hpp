#pragma once
// Where driver packages live on this machine, both named by the package key: the machine-wide cache, which the
// install plan only reads (packages are put there by other means), and the per-user staging area, into which a
// downloaded and verified package is written for the driver helper to install.
//
//   cache:   $TOVIX_DRIVER_CACHE_DIR/K/package.zip, else $ProgramData/Tovix/driver-cache/K/package.zip
//   staging: ($LOCALAPPDATA, else $TEMP, else the user's data folder)/Tovix/driver-helper/packages/<sanitised K>/package.zip
//
// The variables are read at every use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/core/api/driver_packages.hpp"
#include "tovix/core/api/error.hpp"
#include "tovix/core/drivers/verify.hpp"

namespace tovix::drivers {

// The cached package file of `key`, or none when no cache folder is configured. Does not look at the disk.
std::optional<std::filesystem::path> cache_package_path(std::string_view key);

// The cached package's bytes; none for an empty key, no cache folder, no regular file or an unreadable one.
std::optional<std::string> read_cached_package(std::string_view key);

// The `signature_status` text of the package's manifest; none when there is none to read. An unreadable member
// entry ends the search.
std::optional<std::string> manifest_signature_status(std::string_view package_bytes);

// The path as text, invalid sequences replaced by U+FFFD.
std::string cache_path_text(const std::filesystem::path& path);

// The key with every character other than an ASCII letter, digit, "-", "." or "_" replaced by "_".
std::string sanitised_key(std::string_view key);

// The expectation for a downloaded package: the hardware id and the cloud reply's three digests.
PackageExpectation package_expectation(std::string_view hardware_id, const api::DriverPackagePayload& package);

// Writes the package as the staged package.zip of `key`, under LOCALAPPDATA, else TEMP, else the user's own data
// folder ($XDG_DATA_HOME, else $HOME/.local/share), and returns its path as text. Every folder from "Tovix" down is
// made 0700 and must be a real folder of the user's that no one else may write to; one that is not is refused. The
// bytes go to a fresh file beside it that is then renamed over package.zip, so the helper never reads a half-written
// package. "driver_package_stage_failed" with "no staging dir", "create package staging dir {}: {}" or
// "write package staging file {}: {}".
api::ApiResult<std::string> stage_package(std::string_view key, std::string_view bytes);

// "driver_package_verification_failed", nothing else.
api::ApiError verification_failed();

}  // namespace tovix::drivers
