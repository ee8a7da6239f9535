// The feedback upload of the cloud client: an upload session, the bundle sent to its presigned target, and the
// registration of the stored object with the bundle's metadata.

#include "tovix/core/api/feedback.hpp"

#include "tovix/base/json_write.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/api/presigned_upload.hpp"

namespace tovix::api {
namespace {

// The id may be absent or null: `{}` and `{"id":null}` both count as a successful registration
// without an id.
struct LogCreatedResponse {
  std::optional<std::int64_t> id;

  static auto json_record() { return json::record("LogCreatedResponse", json::field("id", &LogCreatedResponse::id)); }
};

// The writer keeps the order of the calls below, so that order is the order in the sent text.
// Empty strings are still written, as in `"deviceKey":""`, whereas a missing phone leaves its
// member out entirely.
std::string registration_body(const LogUploadRequest& request, std::string_view object_key) {
  json::Writer body;
  body.begin_object();
  body.member("tag", request.tag);
  body.member("title", request.title);
  body.member("description", request.description);
  body.member("objectKey", object_key);
  body.member("deviceKey", request.device_key);
  body.member("sessionId", request.session_id);
  if (request.phone) body.member("phone", *request.phone);
  body.end_object();
  return body.take();
}

}  // namespace

// Each step needs the one before it: the session names the target and the object key, the target
// takes the bytes, and only then is the key registered. The first failure ends the upload and is
// returned.
ApiResult<LogUploadResult> ApiClient::upload_feedback_logs(const std::string& zip, std::string_view filename,
                                                           const LogUploadRequest& request, std::string_view language) {
  // Refused before credentials are picked or a session is opened, so an empty bundle causes no
  // request at all.
  if (zip.empty()) return std::unexpected(ApiError::local("nothing_to_upload"));
  // One snapshot for both requests.
  const Credentials credentials = credentials_for(EndpointId::feedback_upload_session);

  json::Writer session_body;
  session_body.begin_object();
  session_body.member("tag", request.tag);
  session_body.member("filename", filename);
  session_body.member("sizeBytes", static_cast<std::uint64_t>(zip.size()));
  session_body.end_object();
  auto session_text = call(EndpointId::feedback_upload_session, {}, session_body.take(), credentials, language);
  if (!session_text) return std::unexpected(std::move(session_text.error()));
  auto session = read_answer<LogUploadSession>(*session_text);
  if (!session) return std::unexpected(std::move(session.error()));

  // The upload descriptor is given up here and not read again. object_key lies beside it in the
  // session and stays usable for the registration and the result.
  auto stored = put_presigned(agent(), session->upload.method, session->upload.url,
                              std::move(session->upload).header_list(), zip);
  if (!stored) {
    // A storage failure keeps its own status and message under the one code upload_failed, for
    // example 403 with "denied".
    ApiError failed = ApiError::local("upload_failed", std::move(stored.error().message));
    failed.status = stored.error().status;
    return std::unexpected(std::move(failed));
  }

  auto created_text = call(EndpointId::feedback_log, {}, registration_body(request, session->object_key), credentials,
                           language);
  if (!created_text) return std::unexpected(std::move(created_text.error()));
  auto created = read_answer<LogCreatedResponse>(*created_text);
  if (!created) return std::unexpected(std::move(created.error()));
  // The key is moved only now, because the registration body above still had to read it.
  return LogUploadResult{created->id, std::move(session->object_key)};
}

}  // namespace tovix::api
