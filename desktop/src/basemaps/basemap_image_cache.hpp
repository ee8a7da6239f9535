#pragma once
// Base-map pictures for the page, inline as data URLs: answered from the local cache file when there is one, else
// fetched through the map's time-limited link and kept. A cached picture never expires; `force` fetches it again.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "basemaps/image_cache_files.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/core/api/client.hpp"

namespace tovix_lib::basemaps {

// The largest picture either cache fetches: far above any screenshot, and held whole in memory and in the answer.
inline constexpr std::size_t kMaxCachedImageBytes = 32 * 1024 * 1024;

struct CachedImage {
  std::string base_map_id;
  std::optional<std::string> data_url;
  std::optional<std::string> mime_type;
  bool cache_hit = false;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("CachedImage", field("baseMapId", &CachedImage::base_map_id),
                               field("dataUrl", &CachedImage::data_url), field("mimeType", &CachedImage::mime_type),
                               field("cacheHit", &CachedImage::cache_hit));
  }
};

// Blocks. Fails with "basemap_cache_failed" (the I/O text) for a cache file that cannot be read or written, else
// with the link's or the download's error unchanged.
tovix::api::ApiResult<CachedImage> cached_image(tovix::api::ApiClient& client, const fs::path& dir,
                                                const std::string& base_map_id, ImageVariant variant, bool force,
                                                std::string_view language);

// Removes the map's cached thumbnail, then its original; failures are ignored.
void forget_cached_images(const fs::path& dir, std::string_view base_map_id);

}  // namespace tovix_lib::basemaps
