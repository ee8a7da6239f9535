#pragma once
// The cloud's feedback log records: the metadata sent with an uploaded bundle, the upload session with its
// presigned target, and what the service answers when the bundle is registered.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovix/base/json_record.hpp"
#include "tovix/core/api/presigned_upload.hpp"

namespace tovix::api {

struct LogUploadPhone {
  std::string brand;
  std::string model;
  std::string app_version;
  std::optional<std::uint32_t> android_api;

  static auto json_record() {
    using json::field;
    using P = LogUploadPhone;
    return json::record("LogUploadPhone", field("brand", &P::brand), field("model", &P::model),
                        field("androidApi", &P::android_api).omit_if_none(), field("appVersion", &P::app_version));
  }
};

struct LogUploadRequest {
  std::string tag;
  std::string title;
  std::string description;
  std::string device_key;
  std::string session_id;
  std::optional<LogUploadPhone> phone;
};

struct LogUploadSession {
  std::string object_key;
  UploadDescriptor upload;

  static auto json_record() {
    using json::field;
    return json::record("LogUploadSession", field("objectKey", &LogUploadSession::object_key),
                        field("upload", &LogUploadSession::upload));
  }
};

struct LogUploadResult {
  std::optional<std::int64_t> id;
  std::string object_key;

  static auto json_record() {
    using json::field;
    return json::record("LogUploadResult", field("id", &LogUploadResult::id),
                        field("objectKey", &LogUploadResult::object_key));
  }
};

}  // namespace tovix::api
