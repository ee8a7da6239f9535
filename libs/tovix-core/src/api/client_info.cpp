#include "tovix/core/api/client_info.hpp"

#include "tovix/base/encoding.hpp"

namespace tovix::api {

ClientInfo ClientInfo::for_request(const ClientDescription& description, std::string_view install_id,
                                   std::string_view language) {
  return ClientInfo{
      .install_id = std::string(install_id),
      .client_type = "desktop",
      .platform = description.platform,
      .os_version = description.os_version,
      .app_version = description.app_version,
      .app_channel = description.app_channel,
      .device_name = description.device_name,
      .model = description.device_name,
      .language = std::string(language),
  };
}

void ClientInfo::write_fields(json::Writer& writer) const {
  writer.member("installId", install_id);
  writer.member("clientType", client_type);
  writer.member("platform", platform);
  writer.member("osVersion", os_version);
  writer.member("appVersion", app_version);
  writer.member("appChannel", app_channel);
  writer.member("deviceName", device_name);
  writer.member("model", model);
  writer.member("language", language);
}

std::string ClientInfo::to_json() const {
  json::Writer writer;
  writer.begin_object();
  write_fields(writer);
  writer.end_object();
  return writer.take();
}

std::string ClientInfo::header_value() const {
  json::Writer writer;
  writer.begin_object();
  writer.member("install_id", install_id);
  writer.member("client_type", client_type);
  writer.member("platform", platform);
  writer.member("os_version", os_version);
  writer.member("app_version", app_version);
  writer.member("app_channel", app_channel);
  writer.member("device_name", device_name);
  writer.member("language", language);
  writer.end_object();
  return base64url_encode(as_bytes(writer.text()));
}

}  // namespace tovix::api
