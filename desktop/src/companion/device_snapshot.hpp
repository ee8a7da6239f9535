#pragma once
// Who the connected phone is, for the feedback uploads to the cloud service: its brand, model and API level from
// the fingerprint it sent, and the app version recorded for the trusted phone.

#include <cstdint>
#include <optional>
#include <string>

#include "companion/link_state.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::cursor_link {

struct LogUploadPhone {
  std::string brand;
  std::string model;
  std::string app_version;  // empty when no phone is trusted
  std::uint32_t android_api = 0;

  bool operator==(const LogUploadPhone&) const = default;

  static auto json_record() {
    using tovix::json::field;
    using P = LogUploadPhone;
    return tovix::json::record("LogUploadPhone", field("brand", &P::brand), field("model", &P::model),
                               field("appVersion", &P::app_version), field("androidApi", &P::android_api));
  }
};

// None until the phone has sent its fingerprint.
std::optional<LogUploadPhone> connected_device_snapshot(CursorLinkState& state);

}  // namespace tovix_lib::cursor_link
