/*
 * Command handlers that read their arguments from the page's call, run the work as a cloud call
 * and answer with its result. Listing and the two link commands only pass their arguments on, so
 * they use the short launch form. Upload, cached image and delete have steps of their own, and
 * build the work as a closure that owns all it needs. The two that touch the image cache find its
 * directory first, while the call can still be rejected directly.
 */
#include "basemaps/basemaps.hpp"

#include "account/session.hpp"
#include "basemaps/basemap_image_cache.hpp"
#include "basemaps/basemap_upload.hpp"
#include "basemaps/image_cache_files.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/core/api/basemaps.hpp"

namespace tovix_lib::basemaps {

namespace {

using session::CloudOutcome;
using session::run_cloud_call;
using session::launch_cloud_call;
using session::with_cloud_args;
using session::written;
using tovix::json::field;
using Api = std::shared_ptr<tovix::api::ApiClient>;

// The picture travels as base64 text inside the arguments and stays so until the cloud call runs.
struct UploadArgs {
  std::string data_base64;
  std::string filename;
  std::string source;
  std::string language;

  static auto json_record() {
    return tovix::json::record("UploadArgs", field("dataBase64", &UploadArgs::data_base64),
                               field("filename", &UploadArgs::filename), field("source", &UploadArgs::source),
                               field("language", &UploadArgs::language))
        .accept_array();
  }
};

struct ListArgs {
  bool inbox = false;
  std::optional<std::string> source;
  std::string language;

  static auto json_record() {
    return tovix::json::record("ListArgs", field("inbox", &ListArgs::inbox).or_default(),
                               field("source", &ListArgs::source), field("language", &ListArgs::language))
        .accept_array();
  }
};

// `confirm` is handed to the delete request as it came; no handler here acts on it.
struct DeleteArgs {
  std::string base_map_id;
  bool confirm = false;
  std::string language;

  static auto json_record() {
    return tovix::json::record("DeleteArgs", field("baseMapId", &DeleteArgs::base_map_id),
                               field("confirm", &DeleteArgs::confirm).or_default(),
                               field("language", &DeleteArgs::language))
        .accept_array();
  }
};

// Shared by the download and the thumbnail link commands, which differ only in the request they
// make.
struct UrlArgs {
  std::string base_map_id;
  std::string language;

  static auto json_record() {
    return tovix::json::record("UrlArgs", field("baseMapId", &UrlArgs::base_map_id),
                               field("language", &UrlArgs::language))
        .accept_array();
  }
};

// `force` passes over the cached file, but the picture fetched instead is still stored.
struct CachedImageArgs {
  std::string base_map_id;
  ImageVariant variant = ImageVariant::original;
  bool force = false;
  std::string language;

  static auto json_record() {
    return tovix::json::record("CachedImageArgs", field("baseMapId", &CachedImageArgs::base_map_id),
                               field("variant", &CachedImageArgs::variant),
                               field("force", &CachedImageArgs::force).or_default(),
                               field("language", &CachedImageArgs::language))
        .accept_array();
  }
};

// Where the map caches live; a failure answers the call at once, before anything is sent.
std::optional<fs::path> cache_dir_or_reject(tovix::shell::Invocation& call) {
  // On failure the reply has been used here, so a caller that gets none must return without
  // answering again.
  auto dir = cache_dir(process_env());
  if (!dir) {
    call.reply.reject(tovix::api::ApiError::local(dir.error().code, dir.error().message).to_json());
    return std::nullopt;
  }
  return *dir;
}

}  // namespace

void basemaps_list(tovix::shell::Invocation call) {
  launch_cloud_call<ListArgs>(call, [](tovix::api::ApiClient& api, const ListArgs& args) {
    return tovix::api::list_basemaps(api, args.inbox, args.source, args.language);
  });
}

void basemap_upload(tovix::shell::Invocation call) {
  with_cloud_args<UploadArgs>(call, [&](const Api& api, UploadArgs args) {
    // The closure copies the shared pointer and takes over the arguments, so neither depends on
    // the enclosing lambda's parameters when it runs.
    run_cloud_call(std::move(call), [api, args = std::move(args)]() -> CloudOutcome {
      // Decoding is part of the cloud call's work. Text that is not base64 fails under the code
      // also used for a picture that cannot be read, and nothing is uploaded.
      auto bytes = tovix::base64_decode(args.data_base64);
      if (!bytes)
        return std::unexpected(tovix::api::ApiError::local("basemap_unreadable_image", bytes.error().message));
      return written(upload_basemap(*api, *bytes, args.filename, args.source, args.language));
    });
  });
}

void basemap_download_url(tovix::shell::Invocation call) {
  launch_cloud_call<UrlArgs>(call, [](tovix::api::ApiClient& api, const UrlArgs& args) {
    return tovix::api::basemap_download_url(api, args.base_map_id, args.language);
  });
}

void basemap_thumbnail_url(tovix::shell::Invocation call) {
  launch_cloud_call<UrlArgs>(call, [](tovix::api::ApiClient& api, const UrlArgs& args) {
    return tovix::api::basemap_thumbnail_url(api, args.base_map_id, args.language);
  });
}

void basemap_cached_image(tovix::shell::Invocation call) {
  with_cloud_args<CachedImageArgs>(call, [&](const Api& api, CachedImageArgs args) {
    // Must come before the call is moved into run_cloud_call, since a rejection needs its reply.
    auto dir = cache_dir_or_reject(call);
    if (!dir) return;
    run_cloud_call(std::move(call), [api, dir = std::move(*dir), args = std::move(args)] {
      return written(cached_image(*api, dir, args.base_map_id, args.variant, args.force, args.language));
    });
  });
}

void basemap_delete(tovix::shell::Invocation call) {
  with_cloud_args<DeleteArgs>(call, [&](const Api& api, DeleteArgs args) {
    // Settled before the deletion is sent: otherwise the map could be gone from the service while
    // its local pictures could not be found to remove.
    auto dir = cache_dir_or_reject(call);
    if (!dir) return;
    run_cloud_call(std::move(call), [api, dir = std::move(*dir), args = std::move(args)] {
      auto result = tovix::api::delete_basemap(*api, args.base_map_id, args.confirm, args.language);
      // Only a deletion the service confirmed drops the local pictures.
      if (result && result->deleted) forget_cached_images(dir, args.base_map_id);
      // The answer is the service's own result; a cached file that could not be removed does not
      // change it.
      return written(std::move(result));
    });
  });
}

}  // namespace tovix_lib::basemaps
