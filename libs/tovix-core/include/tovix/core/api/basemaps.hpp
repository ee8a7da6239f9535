#pragma once
// Base maps in the cloud: the records the service answers with (and that the page gets back in the same member
// order), the presigned transfer of an upload's bytes straight to storage, and the endpoint calls: the list walked
// page by page, the deletion, the two time-limited links, and the upload session with its completion.
//
// The picture itself is made ready by the desktop program (one JPEG under the size limit); send_basemap_upload()
// only moves those bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/base/json_record.hpp"
#include "tovix/core/api/error.hpp"
#include "tovix/core/api/paging.hpp"
#include "tovix/core/api/presigned_upload.hpp"

namespace tovix::api {

class ApiClient;
class HttpAgent;

// The thirteen members of a stored map, declared once for BaseMap and BaseMapDetail (`extra` follows them).
template <class T, class... Extra>
auto basemap_record(std::string_view name, Extra... extra) {
  using json::field;
  return json::record(name, field<T, std::string>("id", &T::id),
                      field<T, std::string>("source", &T::source).or_default(),
                      field<T, std::string>("originalFilename", &T::original_filename).or_default(),
                      field<T, std::string>("contentType", &T::content_type).or_default(),
                      field<T, std::uint64_t>("sizeBytes", &T::size_bytes).or_default(),
                      field<T, std::uint32_t>("width", &T::width).or_default(),
                      field<T, std::uint32_t>("height", &T::height).or_default(),
                      field<T, std::string>("sha256", &T::sha256).or_default(),
                      field<T, std::string>("status", &T::status).or_default(),
                      field<T, std::string>("thumbnailStatus", &T::thumbnail_status).or_default(),
                      field<T, std::optional<std::string>>("thumbnailUrl", &T::thumbnail_url),
                      field<T, std::optional<std::string>>("createdAt", &T::created_at),
                      field<T, std::optional<std::string>>("updatedAt", &T::updated_at), extra...);
}

// One stored map, as the list gives it. Status texts and time stamps belong to the service and pass unchanged.
struct BaseMap {
  std::string id;
  std::string source;
  std::string original_filename;
  std::string content_type;
  std::uint64_t size_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string sha256;
  std::string status;
  std::string thumbnail_status;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  static auto json_record() { return basemap_record<BaseMap>("BaseMap"); }
};

// A map with the link to its full image: the answer to a finished upload. One flat object in JSON.
struct BaseMapDetail : BaseMap {
  std::optional<std::string> download_url;

  static auto json_record() {
    return basemap_record<BaseMapDetail>("BaseMapDetail", json::field<BaseMapDetail, std::optional<std::string>>(
                                                              "downloadUrl", &BaseMapDetail::download_url));
  }
};

// A time-limited link to a map's image or thumbnail. The thumbnail members are left out when the service sent none.
struct PresignedUrl {
  std::string base_map_id;
  std::optional<std::string> url;
  std::uint64_t expires_in_seconds = 0;
  std::optional<std::string> thumbnail_status;
  std::optional<std::string> thumbnail_error;

  static auto json_record() {
    using json::field;
    return json::record("PresignedUrl", field("baseMapId", &PresignedUrl::base_map_id).or_default(),
                        field("url", &PresignedUrl::url),
                        field("expiresInSeconds", &PresignedUrl::expires_in_seconds).or_default(),
                        field("thumbnailStatus", &PresignedUrl::thumbnail_status).omit_if_none(),
                        field("thumbnailError", &PresignedUrl::thumbnail_error).omit_if_none());
  }
};

struct DeleteResult {
  bool deleted = false;
  std::uint32_t reference_count = 0;

  static auto json_record() {
    using json::field;
    return json::record("DeleteResult", field("deleted", &DeleteResult::deleted).or_default(),
                        field("referenceCount", &DeleteResult::reference_count).or_default());
  }
};

// The whole answer body as a link; "invalid_response" with the reader's text when it is not one.
ApiResult<PresignedUrl> read_presigned_url(std::string_view body);

// ---- endpoint calls ----

// Every map of the identity, the pages gathered in order. A service whose list never ends (a next-page marker
// repeated, or more than `max_pages` pages) fails with "invalid_response" rather than looping.
ApiResult<std::vector<BaseMap>> list_basemaps(ApiClient& client, bool inbox, const std::optional<std::string>& source,
                                              std::string_view language, std::uint32_t max_pages = kMaxListPages);

ApiResult<DeleteResult> delete_basemap(ApiClient& client, std::string_view base_map_id, bool confirm,
                                       std::string_view language);
ApiResult<PresignedUrl> basemap_download_url(ApiClient& client, std::string_view base_map_id,
                                             std::string_view language);
ApiResult<PresignedUrl> basemap_thumbnail_url(ApiClient& client, std::string_view base_map_id,
                                              std::string_view language);

// A picture made ready for upload: one JPEG and the size of the picture it holds.
struct PreparedUpload {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string original_filename;
  std::string source;
};

// The upload's three exchanges, one after the other with one snapshot of the credentials: the session (with the
// JPEG's SHA-256), the presigned transfer with the descriptor's headers and the content type set to image/jpeg, and
// the completion. A failed transfer is logged (header names only) and returned; nothing is cancelled.
ApiResult<BaseMapDetail> send_basemap_upload(ApiClient& client, PreparedUpload upload, std::string_view language);

}  // namespace tovix::api
