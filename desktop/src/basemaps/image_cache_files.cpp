/*
 * Names, finds, types and stores cached pictures on disk. An id is reduced to a stem, a lookup
 * tries that stem with three extensions, and a store picks the extension from the MIME type. A
 * picture that changes type therefore gets a new file name, which is why a store is also given the
 * path of the earlier file and removes it last.
 */
#include "basemaps/image_cache_files.hpp"

#include <system_error>

#include "basemaps/image_type.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/store_file.hpp"

namespace tovix_lib::basemaps {

namespace {

// Written out as ranges so that the answer does not depend on the locale, and a byte of a UTF-8
// letter is simply no match.
bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A plain name inside the folder: no separator, not "." or "..", not empty.
bool stays_in_folder(const std::string& name) {
  // The NUL test matters because a system call taking a C string would stop there and open a
  // shorter name than the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::string_view variant_name(ImageVariant variant) {
  return variant == ImageVariant::original ? "original" : "thumbnail";
}

std::optional<fs::path> local_cache_dir(const EnvLookup& env, std::string_view leaf) {
  auto root = local_data_root(env);
  if (!root) return std::nullopt;
  return *root / kAppIdentifier / leaf;
}

tovix::Result<fs::path> cache_dir(const EnvLookup& env) {
  auto dir = local_cache_dir(env, "basemaps");
  if (!dir) return tovix::fail("basemap_cache_failed", "unknown path");
  return *dir;
}

std::string sanitize_id(std::string_view id) {
  std::string stem;
  for (const char c : id)
    if (is_ascii_alnum(c) || c == '-' || c == '_') stem.push_back(c);
  return stem;
}

std::optional<fs::path> find_with_extensions(const fs::path& dir, const std::string& stem) {
  // These must cover what extension_for can return, or a stored picture would not be found again.
  for (const char* extension : {".jpg", ".png", ".webp"}) {
    fs::path candidate = dir / (stem + extension);
    std::error_code ec;
    (void)fs::symlink_status(candidate, ec);  // any entry counts, as a metadata lookup finds it
    // A missing entry sets ec, and so does one whose status cannot be read; both are passed over.
    if (!ec) return candidate;
  }
  return std::nullopt;
}

std::string cache_stem(std::string_view id, ImageVariant variant) {
  return sanitize_id(id) + "-" + std::string(variant_name(variant));
}

std::optional<fs::path> find_cached_file(const fs::path& dir, std::string_view id, ImageVariant variant) {
  return find_with_extensions(dir, cache_stem(id, variant));
}

std::string_view cached_mime_type(std::string_view bytes) {
  return mime_type(sniff_image_type(bytes).value_or(ImageType::jpeg));
}

std::string_view download_mime_type(std::string_view bytes, const std::optional<std::string>& content_type) {
  if (const auto type = sniff_image_type(bytes)) return mime_type(*type);
  if (!content_type) return "image/jpeg";
  if (content_type->find("png") != std::string::npos) return "image/png";
  if (content_type->find("webp") != std::string::npos) return "image/webp";
  return "image/jpeg";
}

std::string_view extension_for(std::string_view mime_type) {
  if (mime_type.find("png") != std::string_view::npos) return "png";
  if (mime_type.find("webp") != std::string_view::npos) return "webp";
  return "jpg";
}

std::string data_url(std::string_view mime_type, std::string_view bytes) {
  return "data:" + std::string(mime_type) + ";base64," + tovix::base64_encode(tovix::as_bytes(bytes));
}

tovix::Result<std::string> read_whole_file(const fs::path& path) {
  auto bytes = tovix::store::read_whole_file(path);
  // The message is kept, but the code becomes "io", so callers see one code for reads and stores
  // alike.
  if (!bytes) return tovix::fail("io", bytes.error().message);
  return bytes;
}

tovix::Result<fs::path> store_cache_file(const fs::path& dir, const std::string& stem,
                                         const std::optional<fs::path>& previous, std::string_view mime_type,
                                         std::string_view bytes) {
  const std::string name = stem + "." + std::string(extension_for(mime_type));
  // Checked before the folder is created, so a refused name touches nothing on disk.
  if (!stays_in_folder(name)) return tovix::fail("io", "the cache file name " + name + " leaves the cache folder");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tovix::fail("io", ec.message());
  // The folder is made first so that there is something to lock. `held` lives until the function
  // returns, so the removal of the old file also happens under it.
  auto held = tovix::store::FolderLock::acquire(dir);
  if (!held) return tovix::fail("io", held.error().message);
  // A map stored as "m-original.png" and now as JPEG gets the target "m-original.jpg", and the PNG
  // is removed. With an unchanged type both paths are equal, and removing `previous` would delete
  // the picture just written.
  fs::path target = dir / name;
  if (auto written = tovix::store::replace_file(*held, target, bytes); !written)
    return tovix::fail("io", written.error().message);
  // Only now is the old picture (of another type) removed, so a crash in the write never leaves the map without one.
  if (previous && *previous != target) fs::remove(*previous, ec);  // a failure is ignored: the new file is in place
  return target;
}

}  // namespace tovix_lib::basemaps
