#pragma once
// The driver install plan command and the notice subscription for a package the cloud does not have yet. Both run
// in the cloud command frame; every plan resolution, good or bad, is written to the driver journal.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tovix/base/json_record.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::drivers {

struct ResolvePlanArgs {
  nlohmann::json dossier;
  std::string instance_id;
  std::optional<std::string> current_inf;
  std::string language;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("ResolvePlanArgs", field("dossier", &ResolvePlanArgs::dossier),
                               field("instanceId", &ResolvePlanArgs::instance_id),
                               field("currentInf", &ResolvePlanArgs::current_inf),
                               field("language", &ResolvePlanArgs::language))
        .accept_array();
  }
};

struct SubscribeArgs {
  std::string package_key;
  std::string request_id;
  std::string email;
  std::string language;
  std::string device_label;  // absent: ""; null is a type error

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("SubscribeArgs", field("packageKey", &SubscribeArgs::package_key),
                               field("requestId", &SubscribeArgs::request_id), field("email", &SubscribeArgs::email),
                               field("language", &SubscribeArgs::language),
                               field("deviceLabel", &SubscribeArgs::device_label).or_default())
        .accept_array();
  }
};

// Command handlers.
void driver_resolve_install_plan(tovix::shell::Invocation call);
void driver_subscribe_notification(tovix::shell::Invocation call);

}  // namespace tovix_lib::drivers
