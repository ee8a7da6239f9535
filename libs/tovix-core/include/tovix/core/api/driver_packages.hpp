#pragma once
// The cloud's driver package records: the lookup reply for a dossier (a package with its download link and
// digests, or the news that none exists yet) and the reply of the notification subscription.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "tovix/base/json_record.hpp"

namespace tovix::api {

struct DriverPackagePayload {
  std::string package_key;
  std::string source;
  std::optional<std::string> download_url;
  std::optional<std::string> expires_at;
  std::optional<std::uint64_t> expires_in_seconds;
  std::optional<std::string> package_sha256;
  std::optional<std::string> inf_sha256;
  std::optional<std::string> cat_sha256;
  std::optional<std::string> signature_status;
  nlohmann::json manifest;  // any value, null when absent

  static auto json_record() {
    using json::field;
    return json::record("DriverPackagePayload", field("packageKey", &DriverPackagePayload::package_key).or_default(),
                        field("source", &DriverPackagePayload::source).or_default(),
                        field("downloadUrl", &DriverPackagePayload::download_url),
                        field("expiresAt", &DriverPackagePayload::expires_at),
                        field("expiresInSeconds", &DriverPackagePayload::expires_in_seconds),
                        field("packageSha256", &DriverPackagePayload::package_sha256),
                        field("infSha256", &DriverPackagePayload::inf_sha256),
                        field("catSha256", &DriverPackagePayload::cat_sha256),
                        field("signatureStatus", &DriverPackagePayload::signature_status),
                        field("manifest", &DriverPackagePayload::manifest).or_default());
  }
};

// The service has a package: its key and description.
struct DriverLookupHit {
  std::string package_key;
  DriverPackagePayload package;
};

// The service has no package yet; `request_id` lets the user subscribe to a notice.
struct DriverLookupPending {
  std::string package_key;
  std::optional<std::string> request_id;
};

using DriverLookup = std::variant<DriverLookupHit, DriverLookupPending>;

// What the subscription sends, each member taken unchanged from the page.
struct DriverNotificationRequest {
  std::string package_key;
  std::string request_id;
  std::string email;
  std::string language;
  std::string device_label;

  static auto json_record() {
    using json::field;
    using R = DriverNotificationRequest;
    return json::record("DriverNotificationRequest", field("packageKey", &R::package_key),
                        field("requestId", &R::request_id), field("email", &R::email), field("language", &R::language),
                        field("deviceLabel", &R::device_label));
  }
};

}  // namespace tovix::api
