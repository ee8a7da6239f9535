#include "response.hpp"

#include "cli.hpp"

namespace tovix::driver_helper {
namespace {

// The payload variants: "kind" first, then the members in their declared order.
struct PayloadWriter {
  json::Writer& w;

  void operator()(const StatusPayload& p) const {
    w.member("kind", "status");
    w.member("elevated", p.elevated);
    w.member("test_signing", p.test_signing);
  }
  void operator()(const InspectPayload& p) const {
    w.member("kind", "inspect");
    w.member("interfaces", p.interfaces);
  }
  void operator()(const BindPayload& p) const {
    w.member("kind", "bind");
    w.member("instance_id", p.instance_id);
    w.member("generated_inf_path", p.generated_inf_path);
    w.member("generated_cat_path", p.generated_cat_path);
    w.member("signed_cat", p.signed_cat);
    w.member("installed_oem_inf", p.installed_oem_inf);
    w.member("interface_guid", p.interface_guid);
    w.member("state_file", p.state_file);
    w.member("original", p.original);
    w.member("dry_run", p.dry_run);
  }
  void operator()(const RestorePayload& p) const {
    w.member("kind", "restore");
    w.member("instance_id", p.instance_id);
    w.member("removed_oem_inf", p.removed_oem_inf);
    w.member("state_file", p.state_file);
    w.member("dry_run", p.dry_run);
  }
  void operator()(const RecoveryPointsPayload& p) const {
    w.member("kind", "recovery_points");
    w.member("points", p.points);
  }
  void operator()(const TempDriversPayload& p) const {
    w.member("kind", "temp_drivers");
    w.member("drivers", p.drivers);
  }
  void operator()(const CleanupPayload& p) const {
    w.member("kind", "cleanup");
    w.member("removed", p.removed);
    w.member("skipped", p.skipped);
    w.member("purged_state", p.purged_state);
    w.member("dry_run", p.dry_run);
  }
};

}  // namespace

HelperResponse HelperResponse::success(HelperPayload payload) {
  return HelperResponse{true, std::move(payload), std::nullopt, kHelperVersion, kPlatform, std::nullopt};
}

HelperResponse HelperResponse::failure(HelperError error) {
  return HelperResponse{false, std::nullopt, std::move(error), kHelperVersion, kPlatform, std::nullopt};
}

Result<std::string> serialize_response(const HelperResponse& response) {
  // The writer replaces invalid UTF-8 and writes non-finite numbers as null, so every value has a JSON form.
  json::Writer w;
  w.begin_object();
  w.member("ok", response.ok);
  if (response.data) {
    w.key("data");
    w.begin_object();
    std::visit(PayloadWriter{w}, *response.data);
    w.end_object();
  }
  if (response.error) w.member("error", *response.error);
  w.member("helper_version", response.helper_version);
  w.member("platform", response.platform);
  if (response.trace_id) w.member("trace_id", *response.trace_id);
  w.end_object();
  return w.take();
}

}  // namespace tovix::driver_helper
