#pragma once
// The six commands that drive the driver helper program: inspect the phone's interfaces, bind a temporary WinUSB
// driver, restore the earlier binding, list the recovery points and the temporary drivers, and clean those up.
// Each reads its arguments, makes a trace id, builds the helper's argument list and runs it (directly or elevated,
// with its time-out) on the blocking pool, so the page's other commands go on while a bind takes its minutes. The
// answer is the helper's own, or the failure envelope of the runner; bind, restore and cleanup are journalled
// unless they were dry runs.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/json_record.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::driver_helper {

struct InspectArgs {
  std::vector<std::string> vid;
  std::vector<std::string> pid;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("InspectArgs", field("vid", &InspectArgs::vid).or_default(),
                               field("pid", &InspectArgs::pid).or_default());
  }
};

struct BindHelperArgs {
  std::string instance_id;
  std::optional<std::string> interface_guid;
  std::string manufacturer = "Wexlo";
  std::string product = "TovixR1";
  bool dry_run = false;
  bool elevated = false;
  std::optional<std::string> package_zip_path;
  std::optional<nlohmann::json> recovery_metadata;  // null counts as absent

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("BindHelperArgs", field("instanceId", &BindHelperArgs::instance_id),
                               field("interfaceGuid", &BindHelperArgs::interface_guid),
                               field("manufacturer", &BindHelperArgs::manufacturer).or_default(std::string("Wexlo")),
                               field("product", &BindHelperArgs::product).or_default(std::string("TovixR1")),
                               field("dryRun", &BindHelperArgs::dry_run).or_default(),
                               field("elevated", &BindHelperArgs::elevated).or_default(),
                               field("packageZipPath", &BindHelperArgs::package_zip_path),
                               field("recoveryMetadata", &BindHelperArgs::recovery_metadata));
  }
};

struct RestoreHelperArgs {
  std::string state_file;
  bool dry_run = false;
  bool elevated = false;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("RestoreHelperArgs", field("stateFile", &RestoreHelperArgs::state_file),
                               field("dryRun", &RestoreHelperArgs::dry_run).or_default(),
                               field("elevated", &RestoreHelperArgs::elevated).or_default());
  }
};

struct CleanupArgs {
  std::vector<std::string> oem_inf;
  bool all = false;
  bool purge_state = false;
  bool dry_run = false;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("CleanupArgs", field("oemInf", &CleanupArgs::oem_inf).or_default(),
                               field("all", &CleanupArgs::all).or_default(),
                               field("purgeState", &CleanupArgs::purge_state).or_default(),
                               field("dryRun", &CleanupArgs::dry_run).or_default());
  }
};

// The recovery metadata a bind passes: the page's value (an empty object when absent) with `operationTraceId` set
// to the trace id when it is an object, written compactly with its members in key order.
std::string recovery_metadata_text(const std::optional<nlohmann::json>& metadata, const std::string& trace_id);

// The folder the helper keeps this user's recovery points in, as it finds it in this user's environment
// (LOCALAPPDATA, else APPDATA, else the XDG data folder, then Tovix/driver-helper), absolute and with links
// resolved; none when none of those is set. Bind, the recovery-point list and cleanup name it to the helper.
std::optional<std::string> user_state_dir();

// Command handlers.
void driver_helper_inspect(tovix::shell::Invocation call);
void driver_helper_bind(tovix::shell::Invocation call);
void driver_helper_restore(tovix::shell::Invocation call);
void driver_list_recovery_points(tovix::shell::Invocation call);
void driver_list_temp_drivers(tovix::shell::Invocation call);
void driver_cleanup_temp_drivers(tovix::shell::Invocation call);

}  // namespace tovix_lib::driver_helper
