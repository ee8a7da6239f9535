#include "tovix/core/api/presigned_upload.hpp"

#include "tovix/base/json_write.hpp"
#include "tovix/core/api/client.hpp"

namespace tovix::api {

namespace {

// An error answer from storage is read only as far as its message needs.
constexpr std::size_t kStorageAnswerLimit = 64 * 1024;

}  // namespace

HeaderList UploadDescriptor::header_list() && {
  HeaderList list;
  list.reserve(headers.size());
  for (auto& [name, value] : headers) list.emplace_back(name, std::move(value));
  headers.clear();
  return list;
}

ApiResult<void> put_presigned(const HttpAgent& agent, const std::string& method, const std::string& url,
                              const HeaderList& headers, std::string body) {
  HttpRequest request{
      .method = method, .url = url, .headers = {}, .body = std::move(body), .body_limit = kStorageAnswerLimit};
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  auto answer = agent.perform(std::move(request));
  if (!answer) return std::unexpected(ApiError::local("basemap_upload_failed", answer.error().message));
  if (answer->status < 400) return {};
  // What was read of the body is enough for a 200-byte message, also when the rest was cut off.
  ApiError error = ApiError::local("basemap_upload_failed", cut_message(json::lossy_utf8(answer->body)));
  error.status = answer->status;
  return std::unexpected(std::move(error));
}

}  // namespace tovix::api
