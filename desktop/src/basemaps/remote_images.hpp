#pragma once
// The local cache of pictures named by a web address (template covers and assets), answered as data URLs. The
// caller names each picture by a key of its own; a cached copy is fresh for 400 days after it was written, and a
// stale or forced one that cannot be fetched again is still answered from the file.
//
// Addresses are fetched only over http or https and only up to the caches' size limit.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::remote_images {

namespace fs = std::filesystem;

inline constexpr std::chrono::seconds kFreshFor{34'560'000};  // 400 days; exactly 400 days is still fresh
inline constexpr std::size_t kMaxKeyStem = 160;

struct CachedRemoteImage {
  std::string cache_key;
  std::optional<std::string> data_url;
  std::optional<std::string> mime_type;
  bool cache_hit = false;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("CachedRemoteImage", field("cacheKey", &CachedRemoteImage::cache_key),
                               field("dataUrl", &CachedRemoteImage::data_url),
                               field("mimeType", &CachedRemoteImage::mime_type),
                               field("cacheHit", &CachedRemoteImage::cache_hit));
  }
};

// The key's ASCII letters, digits, "-", "." and "_", at most 160 of them; "image" when none is left.
std::string sanitize_key(std::string_view key);
std::optional<fs::path> find_cached(const fs::path& dir, std::string_view key);
// True when the file was written at most 400 days before `now` and not after it.
bool is_fresh(const fs::path& file, tovix::Clock::wall_time now);
tovix::api::ApiResult<CachedRemoteImage> read_cached(const std::string& key, const fs::path& file);
tovix::api::ApiResult<fs::path> store(const fs::path& dir, std::string_view key, std::string_view bytes,
                                      std::string_view mime_type);

// The command's blocking part. `clock` decides freshness.
tovix::api::ApiResult<CachedRemoteImage> cached_remote_image(tovix::api::ApiClient& client, const fs::path& dir,
                                                             const std::string& key,
                                                             const std::optional<std::string>& url, bool force,
                                                             const tovix::Clock& clock);

// Command handlers.
void remote_image_cached(tovix::shell::Invocation call);

}  // namespace tovix_lib::remote_images
