/*
 * Lists and deletes base maps, fetches presigned links to them and uploads new ones as JPEG. Apart
 * from listing, which goes page by page, the API calls run through one helper that sends the
 * request and parses the answer, passing on the first error. An upload takes three steps that must
 * keep their order: open a session with size and digest, send the bytes to the presigned address,
 * then complete the session by its id. A failed step ends the upload.
 */
#include "tovix/core/api/basemaps.hpp"

#include "tovix/base/ascii.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/json_read.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/api/http_agent.hpp"
#include "tovix/core/api/paging.hpp"
#include "tovix/core/api/signing.hpp"

namespace tovix::api {

namespace {

struct UploadSession {
  std::string upload_session_id;
  UploadDescriptor upload;

  static auto json_record() {
    using json::field;
    return json::record("UploadSession", field("uploadSessionId", &UploadSession::upload_session_id),
                        field("upload", &UploadSession::upload))
        .accept_array();
  }
};

// Credentials are a parameter rather than looked up here, so that several calls can share one
// snapshot, as the upload does.
template <class T>
ApiResult<T> fetch(ApiClient& client, EndpointId id, const EndpointTarget& target, std::string_view body,
                   const Credentials& credentials, std::string_view language) {
  auto text = client.call(id, target, body, credentials, language);
  if (!text) return std::unexpected(std::move(text.error()));
  return ApiClient::read_answer<T>(*text);
}

ApiResult<PresignedUrl> fetch_link(ApiClient& client, EndpointId link, std::string_view id, std::string_view language) {
  return fetch<PresignedUrl>(client, link, {{id}}, "", client.credentials_for(link), language);
}

// The descriptor's content type becomes image/jpeg, under the descriptor's spelling of the name; else appended.
void set_jpeg_content_type(HeaderList& headers) {
  for (auto& [name, value] : headers) {
    // Names are compared without regard to case and the first match ends the search, so no second
    // content type is added beside a differently spelled one.
    if (ascii::iequals(name, "content-type")) {
      value = "image/jpeg";
      return;
    }
  }
  headers.emplace_back("Content-Type", "image/jpeg");
}

// Logs the names of the headers but neither their values nor the URL, since a presigned request
// carries its authorization in them. A missing status or message is written as null.
void log_transfer_failure(const std::string& method, const HeaderList& headers, const ApiError& error) {
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  for (const auto& header : headers) names.push_back(header.first);
  nlohmann::ordered_json fields;
  fields["method"] = method;
  fields["header_names"] = std::move(names);
  fields["status"] = error.status ? nlohmann::ordered_json(*error.status) : nlohmann::ordered_json();
  fields["code"] = error.code;
  fields["message"] = error.message ? nlohmann::ordered_json(*error.message) : nlohmann::ordered_json();
  log::emit("tovix_core::api::basemaps", log::Level::warn, "base map presigned upload failed", fields);
}

}  // namespace

ApiResult<PresignedUrl> read_presigned_url(std::string_view body) { return ApiClient::read_answer<PresignedUrl>(body); }

ApiResult<std::vector<BaseMap>> list_basemaps(ApiClient& client, bool inbox, const std::optional<std::string>& source,
                                              std::string_view language, std::uint32_t max_pages) {
  // Each filter brings its own "&": inbox with source "scan" gives "&inbox=true&source=scan", and
  // no filter gives an empty text. The source is percent-encoded so that an "&" inside it cannot
  // start another parameter.
  std::string query;
  if (inbox) query += "&inbox=true";
  if (source) query += "&source=" + percent_encode(*source);
  return list_all_pages<BaseMap>(client, EndpointId::basemaps_list, query, language, max_pages);
}

ApiResult<DeleteResult> delete_basemap(ApiClient& client, std::string_view base_map_id, bool confirm,
                                       std::string_view language) {
  // Without confirm the parameter is left out altogether, not sent as false.
  return fetch<DeleteResult>(client, EndpointId::basemap_delete, {{base_map_id}, confirm ? "?confirm=true" : ""}, "",
                             client.credentials_for(EndpointId::basemap_delete), language);
}

ApiResult<PresignedUrl> basemap_download_url(ApiClient& client, std::string_view base_map_id,
                                             std::string_view language) {
  return fetch_link(client, EndpointId::basemap_download_url, base_map_id, language);
}

ApiResult<PresignedUrl> basemap_thumbnail_url(ApiClient& client, std::string_view base_map_id,
                                              std::string_view language) {
  return fetch_link(client, EndpointId::basemap_thumbnail_url, base_map_id, language);
}

ApiResult<BaseMapDetail> send_basemap_upload(ApiClient& client, PreparedUpload upload, std::string_view language) {
  // Digest and size are taken now because the image bytes are moved away by the transfer, and both
  // are needed again for the completion.
  const std::string digest = signing::sha256_hex(upload.jpeg);
  const std::uint64_t size = upload.jpeg.size();
  // One snapshot for the session and its completion.
  const Credentials credentials = client.credentials_for(EndpointId::basemap_upload_session);

  json::Writer session_body;
  session_body.begin_object();
  session_body.member("source", upload.source);
  session_body.member("originalFilename", upload.original_filename);
  session_body.member("contentType", std::string_view("image/jpeg"));
  session_body.member("sizeBytes", size);
  session_body.member("width", upload.width);
  session_body.member("height", upload.height);
  session_body.member("sha256", digest);
  session_body.end_object();
  auto session = fetch<UploadSession>(client, EndpointId::basemap_upload_session, {}, session_body.text(), credentials,
                                      language);
  if (!session) return std::unexpected(std::move(session.error()));

  // Method and URL are copied out before the next step moves from the descriptor. The session id
  // lies outside the descriptor and stays usable for the completion.
  const std::string method = session->upload.method;
  const std::string url = session->upload.url;
  HeaderList headers = std::move(session->upload).header_list();
  // The transfer must name the same type the session was opened with, whatever the descriptor
  // says.
  set_jpeg_content_type(headers);
  // The bytes go straight to the presigned address through the agent, not through an API endpoint.
  // On failure the session is not completed.
  if (auto sent = put_presigned(client.agent(), method, url, headers, std::move(upload.jpeg)); !sent) {
    log_transfer_failure(method, headers, sent.error());
    return std::unexpected(std::move(sent.error()));
  }

  // Repeats the size and digest declared when the session was opened, from the same two variables,
  // so both requests describe the same bytes.
  json::Writer completion;
  completion.begin_object();
  completion.member("actualSizeBytes", size);
  completion.member("sha256", digest);
  completion.end_object();
  return fetch<BaseMapDetail>(client, EndpointId::basemap_upload_complete, {{session->upload_session_id}},
                              completion.text(), credentials, language);
}

}  // namespace tovix::api
