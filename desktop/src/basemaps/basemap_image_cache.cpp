/*
 * Answers a picture request from a cache file or, failing that, by asking for a link, downloading
 * through it and storing the bytes before answering. Both paths end in the same record, with the
 * cache-hit flag telling them apart. The base map's id and the variant together pick the file, so
 * thumbnail and original are kept and removed separately.
 */
#include "basemaps/basemap_image_cache.hpp"

#include "tovix/core/api/basemaps.hpp"

namespace tovix_lib::basemaps {

namespace {

tovix::api::ApiError cache_failed(const tovix::Error& io) {
  return tovix::api::ApiError::local("basemap_cache_failed", io.message);
}

}  // namespace

tovix::api::ApiResult<CachedImage> cached_image(tovix::api::ApiClient& client, const fs::path& dir,
                                                const std::string& base_map_id, ImageVariant variant, bool force,
                                                std::string_view language) {
  if (!force) {
    if (auto file = find_cached_file(dir, base_map_id, variant)) {
      auto bytes = read_whole_file(*file);
      if (!bytes) return std::unexpected(cache_failed(bytes.error()));
      const auto type = cached_mime_type(*bytes);
      return CachedImage{base_map_id, data_url(type, *bytes), std::string(type), true};
    }
  }
  auto link = variant == ImageVariant::original ? tovix::api::basemap_download_url(client, base_map_id, language)
                                                : tovix::api::basemap_thumbnail_url(client, base_map_id, language);
  if (!link) return std::unexpected(std::move(link.error()));
  // An answer without a URL counts as success with no picture; nothing is downloaded or stored.
  if (!link->url) return CachedImage{base_map_id, std::nullopt, std::nullopt, false};

  auto body = client.download(*link->url, kMaxCachedImageBytes);
  if (!body) return std::unexpected(std::move(body.error()));
  const auto type = download_mime_type(body->bytes, body->content_type);
  // The existing file is looked up here again because a forced call skipped the lookup above.
  auto stored = store_cache_file(dir, cache_stem(base_map_id, variant), find_cached_file(dir, base_map_id, variant),
                                 type, body->bytes);
  // A picture that arrived but could not be stored still fails the call.
  if (!stored) return std::unexpected(cache_failed(stored.error()));
  return CachedImage{base_map_id, data_url(type, body->bytes), std::string(type), false};
}

void forget_cached_images(const fs::path& dir, std::string_view base_map_id) {
  for (const ImageVariant variant : {ImageVariant::thumbnail, ImageVariant::original}) {
    if (auto file = find_cached_file(dir, base_map_id, variant)) {
      std::error_code ignored;
      fs::remove(*file, ignored);
    }
  }
}

}  // namespace tovix_lib::basemaps
