#pragma once
// Sending bytes to a presigned storage address from an upload session (base maps, feedback bundles): the session's
// descriptor, and the transfer with exactly its headers and body, none of the cloud API's headers, no credentials
// and no signature (the address carries its own authorisation).

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tovix/base/json_record.hpp"
#include "tovix/core/api/error.hpp"
#include "tovix/core/api/http_agent.hpp"

namespace tovix::api {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Where and how to send an upload's bytes. Header names are kept in byte order (upper case before lower case), and
// two names that differ only in case are two entries.
struct UploadDescriptor {
  std::string url;
  std::string method = "PUT";
  std::map<std::string, std::string> headers;

  // The headers in ascending name order; the descriptor's map is emptied.
  HeaderList header_list() &&;

  static auto json_record() {
    using json::field;
    return json::record("UploadDescriptor", field("url", &UploadDescriptor::url),
                        field("method", &UploadDescriptor::method).or_default("PUT"),
                        field("headers", &UploadDescriptor::headers).or_default())
        .accept_array();
  }
};

// Sends `body` to the storage address with only the listed headers (no Authorization, client information or
// signature). A status below 400 succeeds; otherwise "basemap_upload_failed" (callers may name it their own way) with the client's description (no
// status) or the answer's body cut to 200 bytes and its status. Blocks; writes no log line.
ApiResult<void> put_presigned(const HttpAgent& agent, const std::string& method, const std::string& url,
                              const HeaderList& headers, std::string body);

}  // namespace tovix::api
