#pragma once
// The service's answer to "is there a newer build?" (GET /app-update): no update, or the offered build, written
// back to the page in this member order.

#include <cstdint>
#include <optional>
#include <string>

#include "tovix/base/json_record.hpp"

namespace tovix::api {

struct AppUpdateInfo {
  std::string version_name;
  bool force = false;
  std::string url;
  std::uint64_t size = 0;
  std::string md5;
  std::uint8_t content_type = 0;  // carried, never interpreted
  std::string notices;

  static auto json_record() {
    using json::field;
    return json::record("AppUpdateInfo", field("versionName", &AppUpdateInfo::version_name),
                        field("force", &AppUpdateInfo::force), field("url", &AppUpdateInfo::url),
                        field("size", &AppUpdateInfo::size), field("md5", &AppUpdateInfo::md5),
                        field("contentType", &AppUpdateInfo::content_type), field("notices", &AppUpdateInfo::notices))
        .accept_array();
  }
};

// A missing or null `update` means that nothing is offered.
struct AppUpdateResponse {
  std::optional<AppUpdateInfo> update;

  static auto json_record() {
    return json::record("AppUpdateResponse", json::field("update", &AppUpdateResponse::update)).accept_array();
  }
};

}  // namespace tovix::api
