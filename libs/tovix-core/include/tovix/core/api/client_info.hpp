#pragma once
// How this installation describes itself to the cloud service: a header on every request (snake_case keys,
// base64url of compact JSON) and, in camelCase, the body or the first members of the identity requests.

#include <string>
#include <string_view>

#include "tovix/base/json_write.hpp"

namespace tovix::api {

// The fixed part of the description, set once when the client is built.
struct ClientDescription {
  std::string platform;
  std::string os_version;
  std::string app_version;
  std::string app_channel;
  std::string device_name;
};

struct ClientInfo {
  std::string install_id;
  std::string client_type;
  std::string platform;
  std::string os_version;
  std::string app_version;
  std::string app_channel;
  std::string device_name;
  std::string model;
  std::string language;

  // "desktop", with `model` a copy of the device name.
  static ClientInfo for_request(const ClientDescription& description, std::string_view install_id,
                                std::string_view language);

  // The body form: all nine members, camelCase.
  static auto json_record() {
    using json::field;
    using C = ClientInfo;
    return json::record("ClientInfo", field("installId", &C::install_id), field("clientType", &C::client_type),
                        field("platform", &C::platform), field("osVersion", &C::os_version),
                        field("appVersion", &C::app_version), field("appChannel", &C::app_channel),
                        field("deviceName", &C::device_name), field("model", &C::model),
                        field("language", &C::language));
  }
  // The header form: snake_case, and no model.
  static auto header_record() {
    using json::field;
    using C = ClientInfo;
    return json::record("ClientInfo", field("install_id", &C::install_id), field("client_type", &C::client_type),
                        field("platform", &C::platform), field("os_version", &C::os_version),
                        field("app_version", &C::app_version), field("app_channel", &C::app_channel),
                        field("device_name", &C::device_name), field("language", &C::language));
  }

  // The nine camelCase members into an object the caller has opened.
  void write_fields(json::Writer& writer) const;
  // The same nine members as one compact object.
  std::string to_json() const;
  // The eight snake_case members (no model) as compact JSON, encoded as unpadded base64url.
  std::string header_value() const;
};

}  // namespace tovix::api
