// The driver package endpoints of the cloud client: the lookup for a dossier and the notice subscription.

#include "tovix/core/api/client.hpp"
#include "tovix/base/json_write.hpp"

namespace tovix::api {
namespace {

// The lookup reply as received, before it is sorted into hit or pending. A missing status or
// packageKey reads as an empty string, so `{}` still parses and ends as pending, but
// `"status":null` is refused as invalid_response.
struct LookupWire {
  std::string status;
  std::optional<std::string> request_id;
  std::string package_key;
  std::optional<DriverPackagePayload> driver_package;

  static auto json_record() {
    using json::field;
    return json::record("LookupWire", field("status", &LookupWire::status).or_default(),
                        field("requestId", &LookupWire::request_id),
                        field("packageKey", &LookupWire::package_key).or_default(),
                        field("driverPackage", &LookupWire::driver_package));
  }
};

// Unlike in LookupWire, status has no default, so a reply of `{}` fails to parse with
// invalid_response.
struct SubscribeResponse {
  std::string status;

  static auto json_record() {
    return json::record("SubscribeResponse", json::field("status", &SubscribeResponse::status));
  }
};

}  // namespace

ApiResult<DriverLookup> ApiClient::lookup_driver_package(const nlohmann::json& dossier, std::string_view language) {
  const std::string body = nlohmann::json{{"dossier", dossier}}.dump();
  auto text = call(EndpointId::driver_lookup, {}, body, language);
  if (!text) return std::unexpected(std::move(text.error()));
  auto wire = read_answer<LookupWire>(*text);
  if (!wire) return std::unexpected(std::move(wire.error()));
  // The match is exact: "HIT" or a missing status falls through to pending, even when the reply
  // carries a driverPackage.
  if (wire->status == "hit") {
    // An absent and a null driverPackage both end here, which makes the dereference in the next
    // return valid.
    if (!wire->driver_package) return std::unexpected(ApiError::local("driver_lookup_malformed"));
    return DriverLookupHit{std::move(wire->package_key), std::move(*wire->driver_package)};
  }
  // request_id stays optional, so a caller that wants to subscribe has to check it first.
  return DriverLookupPending{std::move(wire->package_key), std::move(wire->request_id)};
}

ApiResult<std::string> ApiClient::subscribe_driver_notification(const DriverNotificationRequest& request,
                                                                std::string_view language) {
  auto text = call(EndpointId::driver_subscribe, {}, json::to_text(request), language);
  if (!text) return std::unexpected(std::move(text.error()));
  auto reply = read_answer<SubscribeResponse>(*text);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The status text is handed back as received, and no particular value counts as a failure here.
  return std::move(reply->status);
}

}  // namespace tovix::api
