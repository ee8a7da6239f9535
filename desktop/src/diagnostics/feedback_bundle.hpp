#pragma once
// Feedback bundles: the files of one kind gathered from the application data folder, and the in-memory ZIP archive
// built from them with its closing "manifest.json". The size cap bounds the raw bytes taken into one archive, so
// a bundle's memory stays near 20 MiB; a file that does not fit is named in the manifest instead.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/clock.hpp"
#include "tovix/core/api/error.hpp"

namespace tovix_lib::feedback {

enum class LogUploadTag { AppLogs, CalibrationResult, UsbDiagnose };

inline constexpr std::uint64_t kSizeCapBytes = 20971520;

// "AppLogs", "CalibrationResult", "UsbDiagnose".
std::string_view tag_text(LogUploadTag tag);
// The archive's base name given to the upload: "tovix-logs", "tovix-calibration", "tovix-usb-diagnose".
std::string_view archive_stem(LogUploadTag tag);

struct BundleEntry {
  std::filesystem::path source;
  std::string name;  // inside the archive, "/" between folders

  bool operator==(const BundleEntry&) const = default;
};
using BundleEntries = std::vector<BundleEntry>;

// Appends every collectable file below `folder` depth first in listing order: no symbolic links, nothing whose
// extension is zip or tmp (folders included), no name that is not UTF-8. Never fails.
void collect_files(const std::filesystem::path& folder, const std::string& prefix, BundleEntries& entries);

// The gatherings. Each fails with "app_data_unavailable" when `app_data` is unknown and "nothing_to_upload" when
// it finds nothing.
// Everything under the folder except what holds secrets: the trust store, the data-protection key file and the
// browser profile (whose launch pages carry the launch token).
tovix::api::ApiResult<BundleEntries> app_log_entries(const std::optional<std::filesystem::path>& app_data);
// The latest calibration session's log (when given and a file), then the device calibration store.
tovix::api::ApiResult<BundleEntries> calibration_entries(const std::optional<std::filesystem::path>& app_data,
                                                         const std::optional<std::filesystem::path>& calibration_log);
// The most recently written "logs/usb-diagnose-*.log".
tovix::api::ApiResult<BundleEntries> usb_diagnose_entries(const std::optional<std::filesystem::path>& app_data);

// The archive's bytes: each entry that fits under `size_cap` (Deflate level 6, DOS time 1980-01-01, Unix mode
// 0644), then "manifest.json". AppLogs members have token-shaped values masked. Fails only with "zip_failed".
tovix::api::ApiResult<std::string> build_zip(const BundleEntries& entries, LogUploadTag tag,
                                             tovix::Clock::wall_time now, std::uint64_t size_cap = kSizeCapBytes);

}  // namespace tovix_lib::feedback
