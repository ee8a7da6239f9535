/*
 * Turns a build description, an installation id and a language into one record and writes it in
 * two JSON shapes: the full one for request bodies and the one set by header_record() for a
 * header.
 */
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

void ClientInfo::write_fields(json::Writer& writer) const { json::write_members(writer, *this); }

std::string ClientInfo::to_json() const { return json::to_text(*this); }

// Base64url leaves only ASCII letters, digits, "-" and "_", so quotes or non-ASCII text in the
// record cannot break the header.
std::string ClientInfo::header_value() const {
  return base64url_encode(as_bytes(json::to_text(*this, header_record())));
}

}  // namespace tovix::api
