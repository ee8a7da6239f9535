#pragma once
// Sending bytes to a presigned storage address from an upload session: exactly the given headers and body, none of
// the cloud API's headers, no credentials and no signature (the address carries its own authorisation).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/core/api/error.hpp"
#include "tovix/core/api/http_agent.hpp"

namespace tovix::api::basemaps {

// Succeeds on a status below 400. Fails with "basemap_upload_failed": the HTTP client's text after a transport
// failure (no status), else the status and the answer's body cut to 200 bytes.
ApiResult<void> put_presigned(const HttpAgent& agent, std::string_view method, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers, std::string body);

}  // namespace tovix::api::basemaps
