#include "tovix/core/api/presigned_upload.hpp"

#include "tovix/base/json_write.hpp"
#include "tovix/core/api/client.hpp"

namespace tovix::api::basemaps {

ApiResult<void> put_presigned(const HttpAgent& agent, std::string_view method, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  request.body = std::move(body);
  // Only a short error text is read back.
  request.body_limit = kMaxAnswerBytes;
  auto answer = agent.perform(std::move(request));
  if (!answer) return std::unexpected(ApiError::local("basemap_upload_failed", answer.error().message));
  if (answer->status >= 400) {
    const bool readable = !answer->body_error && json::lossy_utf8(answer->body) == answer->body;
    ApiError error = ApiError::local("basemap_upload_failed", cut_message(readable ? answer->body : ""));
    error.status = answer->status;
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace tovix::api::basemaps
