#include "tovix/core/drivers/package_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <fmt/format.h>

#include "tovix/base/json_write.hpp"
#include "tovix/core/drivers/zip_archive.hpp"

namespace tovix::drivers {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> set_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string system_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

api::ApiError stage_failed(std::string message) {
  return api::ApiError::local("driver_package_stage_failed", std::move(message));
}

// Writes the whole file at `path`, created here and nowhere else (O_EXCL, no link followed).
int write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string fresh_suffix() {
  std::random_device random;
  return fmt::format("{:08x}{:08x}", random(), random());
}

}  // namespace

std::optional<fs::path> cache_package_path(std::string_view key) {
  if (auto dir = set_variable("TOVIX_DRIVER_CACHE_DIR"); dir && !dir->empty()) {
    return fs::path(*dir) / std::string(key) / "package.zip";
  }
  if (auto data = set_variable("ProgramData")) {
    return fs::path(*data) / "Tovix" / "driver-cache" / std::string(key) / "package.zip";
  }
  return std::nullopt;
}

std::optional<std::string> read_cached_package(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const auto path = cache_package_path(key);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(*path, ec)) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> manifest_signature_status(std::string_view package_bytes) {
  auto archive = ZipArchive::open(package_bytes);
  if (!archive) return std::nullopt;
  const auto manifest = read_manifest(*archive, true);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  const auto status = manifest->find("signature_status");
  if (status == manifest->end() || !status->is_string()) return std::nullopt;
  return status->get<std::string>();
}

std::string cache_path_text(const fs::path& path) { return json::lossy_utf8(path.native()); }

std::string sanitised_key(std::string_view key) {
  std::string out(key);
  for (char& c : out) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!kept) c = '_';
  }
  return out;
}

PackageExpectation package_expectation(std::string_view hardware_id, const api::DriverPackagePayload& package) {
  return {std::string(hardware_id), package.inf_sha256, package.cat_sha256, package.package_sha256};
}

api::ApiResult<std::string> stage_package(std::string_view key, std::string_view bytes) {
  auto base = set_variable("LOCALAPPDATA");
  if (!base) base = set_variable("TEMP");
  // Here neither is usually set: the system's temporary folder (TMPDIR, else /tmp) stands in for TEMP.
  if (!base) {
    std::error_code temp_ec;
    const fs::path temp = fs::temp_directory_path(temp_ec);
    if (!temp_ec && fs::is_directory(temp, temp_ec)) base = temp.string();
  }
  if (!base) return std::unexpected(stage_failed("no staging dir"));
  // A key made only of dots would name the packages folder itself or its parent.
  std::string folder_name = sanitised_key(key);
  if (folder_name.find_first_not_of('.') == std::string::npos) folder_name = std::string(folder_name.size(), '_');
  const fs::path dir = fs::path(*base) / "Tovix" / "driver-helper" / "packages" / folder_name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(stage_failed(fmt::format("create package staging dir {}: {}", dir.string(), ec.message())));

  const fs::path file = dir / "package.zip";
  const fs::path fresh = dir / (".package.zip." + fresh_suffix());
  if (const int error = write_new_file(fresh, bytes); error != 0) {
    fs::remove(fresh, ec);
    return std::unexpected(stage_failed(fmt::format("write package staging file {}: {}", file.string(), system_text(error))));
  }
  if (::rename(fresh.c_str(), file.c_str()) != 0) {
    const int error = errno;
    fs::remove(fresh, ec);
    return std::unexpected(stage_failed(fmt::format("write package staging file {}: {}", file.string(), system_text(error))));
  }
  return cache_path_text(file);
}

api::ApiError verification_failed() { return api::ApiError::local("driver_package_verification_failed"); }

}  // namespace tovix::drivers
