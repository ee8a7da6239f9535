/*
 * Answers a page's request for a picture it names by key, from a file when possible and from the
 * web otherwise. The command handler resolves the cache directory and hands the blocking part to a
 * cloud call; that part looks up the file, judges its age, and downloads and stores a new copy
 * when needed. The files are the only state kept between calls, and their modification time serves
 * as the age. A failed download falls back to the old copy, while a failed store fails the call.
 */
#include "basemaps/remote_images.hpp"

#include "account/session.hpp"
#include "basemaps/basemap_image_cache.hpp"
#include "basemaps/image_cache_files.hpp"
#include "tovix/base/ascii.hpp"

namespace tovix_lib::remote_images {

namespace {

using tovix::api::ApiError;

ApiError cache_failed(std::string message) { return ApiError::local("remote_image_cache_failed", std::move(message)); }

bool web_address(std::string_view url) {
  const std::string lowered = tovix::ascii::lower(url.substr(0, 8));
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

struct CachedRemoteImageArgs {
  std::string cache_key;
  std::optional<std::string> url;
  bool force = false;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("CachedRemoteImageArgs", field("cacheKey", &CachedRemoteImageArgs::cache_key),
                               field("url", &CachedRemoteImageArgs::url),
                               field("force", &CachedRemoteImageArgs::force).or_default())
        .accept_array();
  }
};

}  // namespace

// Other characters are dropped, not replaced, so "a/b c" becomes "abc", and keys that differ only
// in dropped characters share one cache file.
std::string sanitize_key(std::string_view key) {
  std::string stem;
  for (const char c : key) {
    // Counts kept characters only; dropped ones do not use up the limit.
    if (stem.size() == kMaxKeyStem) break;
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (kept) stem.push_back(c);
  }
  return stem.empty() ? std::string("image") : stem;
}

// Must sanitise the key the same way as store(), or stored files would not be found again.
std::optional<fs::path> find_cached(const fs::path& dir, std::string_view key) {
  return basemaps::find_with_extensions(dir, sanitize_key(key));
}

bool is_fresh(const fs::path& file, tovix::Clock::wall_time now) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  // A file whose time cannot be read counts as stale, which leads to a new download rather than an
  // error.
  if (ec) return false;
  const auto at = std::chrono::file_clock::to_sys(written);
  // Without the first test, a file dated in the future would have a negative age and pass as
  // fresh.
  return at <= now && now - at <= kFreshFor;
}

tovix::api::ApiResult<CachedRemoteImage> read_cached(const std::string& key, const fs::path& file) {
  auto bytes = basemaps::read_whole_file(file);
  if (!bytes) return std::unexpected(cache_failed(bytes.error().message));
  // The type is worked out again from the bytes on each read.
  const auto type = basemaps::cached_mime_type(*bytes);
  return CachedRemoteImage{key, basemaps::data_url(type, *bytes), std::string(type), true};
}

tovix::api::ApiResult<fs::path> store(const fs::path& dir, std::string_view key, std::string_view bytes,
                                      std::string_view mime_type) {
  auto stored = basemaps::store_cache_file(dir, sanitize_key(key), find_cached(dir, key), mime_type, bytes);
  if (!stored) return std::unexpected(cache_failed(stored.error().message));
  return *stored;
}

tovix::api::ApiResult<CachedRemoteImage> cached_remote_image(tovix::api::ApiClient& client, const fs::path& dir,
                                                             const std::string& key,
                                                             const std::optional<std::string>& url, bool force,
                                                             const tovix::Clock& clock) {
  const auto cached = find_cached(dir, key);
  if (!cached || force) {
    // Nothing to fetch from: an answer without a picture, not an error. A forced call without an
    // address ends here too, even when a copy exists.
    if (!url) return CachedRemoteImage{key, std::nullopt, std::nullopt, false};
  } else if (!url || is_fresh(*cached, clock.wall_now())) {
    // Without an address a copy of any age is answered, since it could not be renewed.
    return read_cached(key, *cached);
  }

  // Starts out as the refusal and is replaced only for a web address, so a refused address takes
  // the same fallback as a failed download.
  tovix::api::ApiResult<tovix::api::DownloadedBody> body = std::unexpected(
      ApiError::local("basemap_download_failed", "only http and https addresses are fetched"));
  if (web_address(*url)) body = client.download(*url, basemaps::kMaxCachedImageBytes);
  if (!body) {
    // A copy of any age beats no picture.
    if (cached) return read_cached(key, *cached);
    return std::unexpected(std::move(body.error()));
  }
  const auto type = basemaps::download_mime_type(body->bytes, body->content_type);
  // An error here discards the downloaded bytes: a downloaded picture is answered only once it is
  // stored.
  if (auto stored = store(dir, key, body->bytes, type); !stored) return std::unexpected(std::move(stored.error()));
  return CachedRemoteImage{key, basemaps::data_url(type, body->bytes), std::string(type), false};
}

void remote_image_cached(tovix::shell::Invocation call) {
  session::with_cloud_args<CachedRemoteImageArgs>(
      call, [&](const std::shared_ptr<tovix::api::ApiClient>& api, CachedRemoteImageArgs args) {
        auto dir = basemaps::local_cache_dir(process_env(), "remote-images");
        if (!dir) {
          call.reply.reject(ApiError::local("remote_image_cache_failed", "unknown path").to_json());
          return;
        }
        // The call is moved away here, so the rejection above has to come first. The work owns its
        // directory and arguments and shares the client, so it needs nothing from this frame.
        session::run_cloud_call(
            std::move(call),
            [api, dir = std::move(*dir), args = std::move(args)] {
              return session::written(
                  cached_remote_image(*api, dir, args.cache_key, args.url, args.force, tovix::system_clock()));
            },
            {}, tovix::shell::Work::picture);
      });
}

}  // namespace tovix_lib::remote_images
