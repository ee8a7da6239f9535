#pragma once
// The install plan for one phone interface: where its driver package comes from (a verified package from the
// machine-wide cache, one downloaded from the cloud, verified and staged now, or none yet), with what the bind will
// need to restore. Resolving a plan installs nothing; only a downloaded package is staged.

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tovix/base/json_record.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/drivers/verify.hpp"

namespace tovix_lib::drivers {

struct PlanInterface {
  std::string instance_id;
  std::string hardware_id;
  std::optional<std::string> function_label;
  std::optional<std::string> current_service;
  std::optional<std::string> current_inf;

  static auto json_record() {
    using tovix::json::field;
    using R = PlanInterface;
    return tovix::json::record("PlanInterface", field("instanceId", &R::instance_id),
                               field("hardwareId", &R::hardware_id),
                               field("functionLabel", &R::function_label).omit_if_none(),
                               field("currentService", &R::current_service).omit_if_none(),
                               field("currentInf", &R::current_inf).omit_if_none());
  }
};

struct PlanRecoveryPoint {
  std::string instance_id;
  std::string hardware_id;
  std::optional<std::string> original_service;
  std::optional<std::string> original_inf;
  std::string original_driver_state;

  static auto json_record() {
    using tovix::json::field;
    using R = PlanRecoveryPoint;
    return tovix::json::record(
        "PlanRecoveryPoint", field("instanceId", &R::instance_id), field("hardwareId", &R::hardware_id),
        field("originalService", &R::original_service).omit_if_none(),
        field("originalInf", &R::original_inf).omit_if_none(), field("originalDriverState", &R::original_driver_state));
  }
};

struct InstallPlan {
  std::string source;  // "cache", "cloud" or "server_pending"
  std::string package_key;
  std::string target_hardware_id;
  PlanInterface interface;
  PlanRecoveryPoint recovery_point;
  tovix::drivers::PackageCheck verification;  // all skipped and passing for "server_pending"
  std::optional<std::string> signature_status;
  std::optional<std::uint64_t> expires_in_seconds;
  std::optional<std::string> package_zip_path;
  std::optional<std::string> request_id;
  bool ready = false;
};

// The largest driver package download taken; a larger answer fails as "network_error" and nothing of it is kept.
inline constexpr std::size_t kMaxDriverPackageBytes = 128u * 1024 * 1024;

// The SHA-256 each package a plan offered was verified with, by its path, so that the elevated helper checks that the
// file it installs is still that package ("--package-sha256"). Kept for the run of the program.
void remember_verified_package(const std::string& path, const std::string& sha256);
std::optional<std::string> verified_package_sha256(const std::string& path);

// The blocking part: the target check, the key, the cache, else the cloud lookup, download, check and staging.
// `max_download_bytes` stays at its default in the program; tests make it small.
tovix::api::ApiResult<InstallPlan> resolve_install_plan(tovix::api::ApiClient& api, const nlohmann::json& dossier,
                                                        const std::string& instance_id,
                                                        const std::optional<std::string>& current_inf,
                                                        const std::string& language,
                                                        std::size_t max_download_bytes = kMaxDriverPackageBytes);

// The plan for the page: members in their fixed order, absent optional members left out, `dryRun` always true.
std::string write_install_plan(const InstallPlan& plan);

// True when the hardware id names one USB device ("device": USB\VID_xxxx&PID_xxxx) or one function of a composite
// device ("interface": …&MI_xx).
bool names_one_target(std::string_view hardware_id, std::string_view match_scope);

}  // namespace tovix_lib::drivers
