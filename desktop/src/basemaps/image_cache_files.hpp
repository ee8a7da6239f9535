#pragma once
// The files of the two image caches (base maps, remote images) under the user's local application data: the
// base-map folder and its file names, how a picture is typed from its bytes or a Content-Type, its file extension,
// the data URL the page shows, and the shared read and store steps.
//
// A store is written by the stores' one write rule (tovix/base/store_file.hpp): under the cache folder's lock, through
// a temporary file renamed into place, so a reader never sees a half-written picture, a crash leaves no cut file and
// no orphan behind for long, and the old picture goes only once the new one is in place. Names are built only from sanitised stems, and a name
// that could leave the folder is refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command/app_paths.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::basemaps {

namespace fs = std::filesystem;

enum class ImageVariant { original, thumbnail };

constexpr auto json_enum(ImageVariant) {
  using enum ImageVariant;
  return tovix::json::enumeration<ImageVariant>("ImageVariant", {{original, "original"}, {thumbnail, "thumbnail"}});
}

std::string_view variant_name(ImageVariant variant);

// The application's folder under the local data root joined with `leaf`; none when the root is unknown.
std::optional<fs::path> local_cache_dir(const EnvLookup& env, std::string_view leaf);
// The base-map cache folder, or "basemap_cache_failed" with the message "unknown path". Creates nothing.
tovix::Result<fs::path> cache_dir(const EnvLookup& env);

// The id's ASCII letters, digits, "-" and "_", in order; may be empty.
std::string sanitize_id(std::string_view id);
// The file stem of a map's picture: the sanitised id, "-" and the variant name.
std::string cache_stem(std::string_view id, ImageVariant variant);
// The first existing file of the map and variant: stem "-" variant, then ".jpg", ".png", ".webp" in this order.
std::optional<fs::path> find_cached_file(const fs::path& dir, std::string_view id, ImageVariant variant);
// The first existing of `stem` with ".jpg", ".png", ".webp".
std::optional<fs::path> find_with_extensions(const fs::path& dir, const std::string& stem);

// The type by the bytes; an unrecognised cache file counts as JPEG.
std::string_view cached_mime_type(std::string_view bytes);
// The type by the bytes, else by the Content-Type: "png" in it, else "webp" in it, else JPEG (case-sensitive tests).
std::string_view download_mime_type(std::string_view bytes, const std::optional<std::string>& content_type);
// "png", else "webp", else "jpg".
std::string_view extension_for(std::string_view mime_type);
// "data:" mime ";base64," and the standard Base64 of the bytes.
std::string data_url(std::string_view mime_type, std::string_view bytes);

// The whole file; the failure's message is the system's I/O error text.
tovix::Result<std::string> read_whole_file(const fs::path& path);
// Creates the folder, writes the bytes to stem + "." + the extension of the type, replacing a file of that name, and
// then removes `previous` when it is another file (ignoring a failure). The failure's message is the
// system's I/O error text.
tovix::Result<fs::path> store_cache_file(const fs::path& dir, const std::string& stem,
                                         const std::optional<fs::path>& previous, std::string_view mime_type,
                                         std::string_view bytes);

}  // namespace tovix_lib::basemaps
