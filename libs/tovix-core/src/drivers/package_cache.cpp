/*
 * Finds downloaded driver packages in a cache folder, reads a status from their manifest and
 * stages package bytes in a folder for the elevated install. Reading and staging use different
 * roots: the cache path comes from TOVIX_DRIVER_CACHE_DIR or ProgramData, the staging path from
 * LOCALAPPDATA, TEMP or the user's data folder. Lookups answer with an empty optional when
 * something is absent, while staging returns an error that says which step failed. The environment
 * is read anew on each call, so nothing is kept between calls.
 */
#include "tovix/core/drivers/package_cache.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "tovix/base/json_write.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/private_files.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/core/drivers/zip_archive.hpp"

namespace tovix::drivers {
namespace {

namespace fs = std::filesystem;

// Keeps unset apart from set but empty; callers that treat both alike test for empty themselves.
std::optional<std::string> set_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

api::ApiError stage_failed(std::string message) {
  return api::ApiError::local("driver_package_stage_failed", std::move(message));
}

// The user's own data folder: XDG_DATA_HOME when absolute, else HOME/.local/share.
std::optional<std::string> user_data_folder() {
  if (auto xdg = set_variable("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return xdg;
  if (auto home = set_variable("HOME"); home && !home->empty()) return (fs::path(*home) / ".local" / "share").string();
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> cache_package_path(std::string_view key) {
  // An empty override counts as none, so the lookup goes on to ProgramData.
  if (auto dir = set_variable("TOVIX_DRIVER_CACHE_DIR"); dir && !dir->empty()) {
    return fs::path(*dir) / std::string(key) / "package.zip";
  }
  if (auto data = set_variable("ProgramData")) {
    return fs::path(*data) / "Tovix" / "driver-cache" / std::string(key) / "package.zip";
  }
  return std::nullopt;
}

std::optional<std::string> read_cached_package(std::string_view key) {
  // An empty key would add no folder of its own, and the path would name a package.zip directly in
  // the cache root.
  if (key.empty()) return std::nullopt;
  const auto path = cache_package_path(key);
  if (!path) return std::nullopt;
  std::error_code ec;
  // The error_code form keeps a failed lookup from throwing; it then counts as no cached package,
  // as does a folder of that name.
  if (!fs::is_regular_file(*path, ec)) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Gives nothing for bytes that are no readable archive, for a manifest that is absent or no
// object, and for a status that is absent or no string. The status text is handed back as found,
// without a check of its value.
std::optional<std::string> manifest_signature_status(std::string_view package_bytes) {
  auto archive = ZipArchive::open(package_bytes);
  if (!archive) return std::nullopt;
  const auto manifest = read_manifest(*archive, true);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto status = manifest->find("signature_status");
  if (status == manifest->end() || !status->is_string()) return std::nullopt;
  return status->get<std::string>();
}

std::string cache_path_text(const fs::path& path) { return json::lossy_utf8(path_text(path)); }

// Works byte by byte, so a character of two UTF-8 bytes becomes two underscores. Different keys
// can meet in one name: "a b" and "a_b" both give "a_b". Dots are kept, which is why stage_package
// has to look at names made only of dots.
std::string sanitised_key(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!kept) c = '_';
  }
  return out;
}

// A digest that the cloud did not send stays absent here, so the comparison can tell it from one
// that was sent.
PackageExpectation package_expectation(std::string_view hardware_id, const api::DriverPackagePayload& package) {
  return {std::string(hardware_id), package.inf_sha256, package.cat_sha256, package.package_sha256};
}

api::ApiResult<std::string> stage_package(std::string_view key, std::string_view bytes) {
  auto base = set_variable("LOCALAPPDATA");
  if (!base) base = set_variable("TEMP");
  // Here neither is usually set: the user's own data folder stands in, never the shared temporary folder.
  if (!base) base = user_data_folder();
  if (!base) return std::unexpected(stage_failed("no staging dir"));
  // A key made only of dots would name the packages folder itself or its parent.
  std::string folder_name = sanitised_key(key);
  // The length is kept: ".." becomes "__".
  if (folder_name.find_first_not_of('.') == std::string::npos) folder_name = std::string(folder_name.size(), '_');
  // The base may be shared (a TEMP of /tmp): every folder from "Tovix" down must be the user's alone, or another
  // local user could swap the package between its check and the elevated install.
  fs::path dir = fs::path(*base);
  std::error_code ec;
  // The base itself is made if needed but not put through own_folder_fault, since it may rightly
  // be shared.
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(stage_failed(fmt::format("create package staging dir {}: {}", dir.string(), ec.message())));
  // The order runs from the top down: each folder is checked before anything is made inside it, so
  // no step builds on a parent that others could change.
  for (const std::string& part :
       {std::string("Tovix"), std::string("driver-helper"), std::string("packages"), folder_name}) {
    dir /= part;
    if (auto fault = own_folder_fault(dir))
      return std::unexpected(stage_failed(fmt::format("create package staging dir {}: {}", dir.string(), *fault)));
  }

  const fs::path file = dir / "package.zip";
  // The lambda brings a failed lock and a failed write to one error path. The lock lives until the
  // lambda returns and so covers the whole replacement.
  auto written = [&]() -> tovix::Result<void> {
    auto held = store::FolderLock::acquire(dir);
    if (!held) return std::unexpected(held.error());
    return store::replace_file(*held, file, bytes, 0644);
  }();
  if (!written)
    return std::unexpected(
        stage_failed(fmt::format("write package staging file {}: {}", file.string(), written.error().message)));
  return cache_path_text(file);
}

// Carries only the code and no message, unlike the staging errors.
api::ApiError verification_failed() { return api::ApiError::local("driver_package_verification_failed"); }

}  // namespace tovix::drivers
