#include "diagnostics/feedback_bundle.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <expected>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "command/app_info.hpp"
#include "diagnostics/secret_mask.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::feedback {
namespace fs = std::filesystem;
using tovix::api::ApiError;
using tovix::api::ApiResult;

namespace {

constexpr std::string_view kPrivacyNote =
    "Diagnostic logs / calibration data / driver audit trail only. Auth tokens and signing keys are stored in the OS "
    "keyring, never in this directory, so they are structurally excluded from this bundle.";

// What an application-logs bundle may carry, by top-level name of the application data folder: the logs (rolling
// application logs and USB diagnosis reports, the runtime performance and aiming logs, calibration session logs),
// the calibration stores and the driver audit trail. Everything else stays home, whatever it is and wherever the
// platform puts the caches: on Linux the image caches, the browser profile and the key file can share this tree.
constexpr std::array<std::string_view, 5> kCollectedFolders = {"logs", "runtime-perf", "aiming-debug",
                                                               "calibration-logs", "diagnostics"};
constexpr std::array<std::string_view, 2> kCollectedFiles = {"device-calibrations.json",
                                                             "profile-calibration-selections.json"};

constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// A regular file of mode 0644 as zip keeps Unix modes, whatever system writes it: S_IFREG (0100000) and the mode.
constexpr zip_uint32_t kRegularFile0644 = (0100000u | 0644u) << 16;

using tovix::json::is_utf8;

// Log and store text: UTF-8 without NUL bytes. Anything else is a binary member, which the mask leaves alone.
bool is_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && is_utf8(bytes); }

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The text after the last "."; none when the only "." is the first character.
std::string_view extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

ApiResult<fs::path> known_app_data(const std::optional<fs::path>& app_data) {
  if (!app_data) return std::unexpected(ApiError::local("app_data_unavailable", "unknown path"));
  return *app_data;
}

ApiResult<BundleEntries> non_empty(BundleEntries entries) {
  if (entries.empty()) return std::unexpected(ApiError::local("nothing_to_upload"));
  return entries;
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Read in large blocks: a bundle reads up to 20 MiB, and a log may still grow while it is read.
  std::string bytes;
  std::array<char, 1 << 16> block;
  while (in.read(block.data(), block.size()) || in.gcount() > 0)
    bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// One archive written into memory. The member bytes must outlive the archive until it is closed.
class MemoryZip {
 public:
  MemoryZip() {
    zip_error_t error;
    zip_error_init(&error);
    buffer_.reset(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (buffer_) archive_.reset(zip_open_from_source(buffer_.get(), ZIP_TRUNCATE, &error));
    // The archive now holds one reference and drops it when closed; ours keeps the bytes readable after that.
    if (archive_) zip_source_keep(buffer_.get());
    if (!archive_) open_error_ = zip_error_strerror(&error);
    zip_error_fini(&error);
  }

  const std::optional<std::string>& open_error() const { return open_error_; }

  // False when the archive refuses the member (a repeated name, a failed write).
  bool add(const std::string& name, std::string bytes) {
    const std::string& kept = held_.emplace_back(std::move(bytes));
    zip_source_t* source = zip_source_buffer(archive_.get(), kept.data(), kept.size(), 0);
    if (source == nullptr) return false;
    const zip_flags_t flags = is_ascii(name) ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_UTF_8;
    const zip_int64_t index = zip_file_add(archive_.get(), name.c_str(), source, flags);
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    const auto at = static_cast<zip_uint64_t>(index);
    return zip_set_file_compression(archive_.get(), at, ZIP_CM_DEFLATE, 6) == 0 &&
           zip_file_set_dostime(archive_.get(), at, 0, kDosDate1980, 0) == 0 &&
           zip_file_set_external_attributes(archive_.get(), at, 0, ZIP_OPSYS_UNIX, kRegularFile0644) == 0;
  }

  // Writes the central directory and hands back the bytes; "zip_failed" with the writer's error text.
  tovix::Result<std::string> finish() {
    if (zip_close(archive_.get()) != 0) return tovix::fail("zip_failed", zip_strerror(archive_.get()));
    (void)archive_.release();  // closed: freed by zip_close
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer_.get(), &stat) != 0 || zip_source_open(buffer_.get()) != 0) {
      return tovix::fail("zip_failed", zip_error_strerror(zip_source_error(buffer_.get())));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    const zip_int64_t read = zip_source_read(buffer_.get(), bytes.data(), stat.size);
    zip_source_close(buffer_.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
      return tovix::fail("zip_failed", zip_error_strerror(zip_source_error(buffer_.get())));
    }
    return bytes;
  }

 private:
  std::unique_ptr<zip_source_t, ZipSourceFree> buffer_;
  std::unique_ptr<zip_t, ZipDiscard> archive_;
  std::deque<std::string> held_;  // stable addresses for the member sources
  std::optional<std::string> open_error_;
};

std::string manifest_text(LogUploadTag tag, std::uint64_t file_count, const std::vector<std::string>& skipped,
                          tovix::Clock::wall_time now, std::uint64_t size_cap) {
  const nlohmann::json manifest = {
      {"appVersion", app_info::kCoreVersion},
      {"arch", app_info::kArch},
      {"fileCount", file_count},
      {"generatedAt", tovix::rfc3339_utc(now)},
      {"platform", app_info::kPlatform},
      {"privacyNote", kPrivacyNote},
      {"schema", "tovix-log-upload-v1"},
      {"sizeCapBytes", size_cap},
      {"skipped", skipped},
      {"tag", tag_text(tag)},
  };
  // Entry names were checked to be UTF-8, so the dump cannot throw.
  return manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view tag_text(LogUploadTag tag) {
  switch (tag) {
    case LogUploadTag::AppLogs:
      return "AppLogs";
    case LogUploadTag::CalibrationResult:
      return "CalibrationResult";
    case LogUploadTag::UsbDiagnose:
      return "UsbDiagnose";
  }
  return {};
}

std::string_view archive_stem(LogUploadTag tag) {
  switch (tag) {
    case LogUploadTag::AppLogs:
      return "tovix-logs";
    case LogUploadTag::CalibrationResult:
      return "tovix-calibration";
    case LogUploadTag::UsbDiagnose:
      return "tovix-usb-diagnose";
  }
  return {};
}

void collect_files(const fs::path& folder, const std::string& prefix, BundleEntries& entries) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    const std::string file_name = entry.path().filename().string();
    if (!is_utf8(file_name)) continue;
    const std::string name = prefix.empty() ? file_name : prefix + "/" + file_name;
    const std::string_view ext = extension(file_name);
    if (tovix::ascii::iequals(ext, "zip") || tovix::ascii::iequals(ext, "tmp")) continue;
    std::error_code type_ec;
    if (entry.is_symlink(type_ec) || type_ec) continue;
    if (entry.is_directory(type_ec)) {
      collect_files(entry.path(), name, entries);
      continue;
    }
    entries.push_back({entry.path(), name});
  }
}

namespace {

bool is_collected(const BundleEntry& entry) {
  const auto slash = entry.name.find('/');
  if (slash == std::string::npos) {
    const bool named = std::find(kCollectedFiles.begin(), kCollectedFiles.end(), entry.name) != kCollectedFiles.end();
    return named || entry.name.ends_with(".log");
  }
  const std::string_view top = std::string_view(entry.name).substr(0, slash);
  return std::find(kCollectedFolders.begin(), kCollectedFolders.end(), top) != kCollectedFolders.end();
}

}  // namespace

ApiResult<BundleEntries> app_log_entries(const std::optional<fs::path>& app_data) {
  auto dir = known_app_data(app_data);
  if (!dir) return std::unexpected(std::move(dir.error()));
  BundleEntries entries;
  collect_files(*dir, "", entries);
  std::erase_if(entries, [](const BundleEntry& entry) { return !is_collected(entry); });
  return non_empty(std::move(entries));
}

ApiResult<BundleEntries> calibration_entries(const std::optional<fs::path>& app_data,
                                             const std::optional<fs::path>& calibration_log) {
  auto dir = known_app_data(app_data);
  if (!dir) return std::unexpected(std::move(dir.error()));
  BundleEntries entries;
  std::error_code ec;
  if (calibration_log && fs::is_regular_file(*calibration_log, ec)) {
    const std::string file_name = calibration_log->filename().string();
    const bool usable = !file_name.empty() && is_utf8(file_name);
    entries.push_back({*calibration_log, "calibration-logs/" + (usable ? file_name : std::string("calibration.log"))});
  }
  const fs::path store = *dir / "device-calibrations.json";
  if (fs::is_regular_file(store, ec)) entries.push_back({store, "device-calibrations.json"});
  return non_empty(std::move(entries));
}

ApiResult<BundleEntries> usb_diagnose_entries(const std::optional<fs::path>& app_data) {
  auto dir = known_app_data(app_data);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  fs::directory_iterator it(*dir / "logs", ec);
  std::optional<BundleEntry> pick;
  fs::file_time_type newest{};
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file_name = it->path().filename().string();
    if (!is_utf8(file_name) || !file_name.starts_with("usb-diagnose-") || !file_name.ends_with(".log")) continue;
    std::error_code time_ec;
    const auto written = it->last_write_time(time_ec);
    if (time_ec) continue;
    if (!pick || written > newest) {
      pick = BundleEntry{it->path(), "logs/" + file_name};
      newest = written;
    }
  }
  if (!pick) return std::unexpected(ApiError::local("nothing_to_upload"));
  return BundleEntries{std::move(*pick)};
}

ApiResult<std::string> build_zip(const BundleEntries& entries, LogUploadTag tag, tovix::Clock::wall_time now,
                                 std::uint64_t size_cap) {
  MemoryZip zip;
  if (zip.open_error()) return std::unexpected(ApiError::local("zip_failed", zip.open_error()));
  std::uint64_t total = 0;
  std::uint64_t file_count = 0;
  std::vector<std::string> skipped;
  for (const BundleEntry& entry : entries) {
    // Tested before reading, so a file that cannot fit is never read.
    if (size_or_zero(entry.source) + total > size_cap) {
      skipped.push_back(entry.name);
      continue;
    }
    auto bytes = read_whole(entry.source);
    if (!bytes) {
      skipped.push_back(entry.name);
      continue;
    }
    const std::uint64_t read = bytes->size();
    if (tag == LogUploadTag::AppLogs && is_text(*bytes)) *bytes = mask_secrets(*bytes);
    if (!zip.add(entry.name, std::move(*bytes))) {
      skipped.push_back(entry.name);
      continue;
    }
    total += read;
    ++file_count;
  }
  (void)zip.add("manifest.json", manifest_text(tag, file_count, skipped, now, size_cap));  // best effort
  auto archive = zip.finish();
  if (!archive) return std::unexpected(ApiError::local("zip_failed", archive.error().message));
  return std::move(*archive);
}

}  // namespace tovix_lib::feedback
