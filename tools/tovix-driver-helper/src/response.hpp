/*
 * Defines the data a run can report and how each piece maps to JSON. Every struct has a
 * json_record that names its members, and the order there is the order of the keys in the text. An
 * empty optional is written as null unless its field is marked omit_if_none. A command's result
 * goes through HelperResponse::success or its error through failure, the caller may then add a
 * trace id, and serialize_response makes the text.
 */
#pragma once
// The helper's answer: one envelope per run, a payload tagged by "kind" or an error, encoded as one compact
// JSON text. It is the wire format the desktop program reads.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "device_interface.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json.hpp"

namespace tovix::driver_helper {

// A fixed text, not detected at run time, so tests that run on fakes report it too.
inline constexpr const char* kPlatform = "windows";

// The code is a fixed word for programs to compare, such as "not_elevated"; the message is a
// sentence that may hold names and exit codes.
struct HelperError {
  std::string code;
  std::string message;
  std::optional<nlohmann::json> details;  // free-form; object members in byte order of their keys

  // Carries over code and message only. A failure that has more to tell builds the HelperError
  // directly, as restore does with pnputil's exit code and output.
  static HelperError from(const Error& error) { return {error.code, error.message, std::nullopt}; }
  bool operator==(const HelperError&) const = default;
  static auto json_record() {
    return json::record("HelperError", json::field("code", &HelperError::code),
                        json::field("message", &HelperError::message),
                        json::field("details", &HelperError::details).omit_if_none());
  }
};

// One entry of the recovery-point list.
struct RecoveryPoint {
  std::string state_file;
  std::string instance_id;
  // Made by listing_time, which drops the first three characters of the long form:
  // "+002026-05-17T08:30:12.000000000Z" becomes "2026-05-17T08:30:12.000000000Z". It is empty when
  // the long form does not begin with "+00". The list is sorted by comparing these texts.
  std::optional<std::string> saved_at;
  std::optional<std::string> original_service;
  std::optional<std::string> original_inf;
  std::optional<std::string> installed_oem_inf;
  // Set from whether installed_oem_inf has a value, so it turns false once a restore or a cleanup
  // has cleared the name in the point's file.
  bool has_change = false;
  // This, trace_id and device_name come from the point's free-form metadata; a key that is missing
  // or not a string leaves the member empty.
  std::optional<std::string> package_source;
  std::optional<std::string> trace_id;
  // Taken from the metadata's targetHardwareId if present, otherwise the first original hardware
  // id that contains "VID_" in any letter case, such as "USB\VID_18D1&PID_4EE7&MI_00". It is empty
  // if neither exists.
  std::optional<std::string> hardware_id;
  std::optional<std::string> device_name;

  static auto json_record() {
    using R = RecoveryPoint;
    return json::record(
        "RecoveryPoint", json::field("state_file", &R::state_file), json::field("instance_id", &R::instance_id),
        json::field("saved_at", &R::saved_at), json::field("original_service", &R::original_service),
        json::field("original_inf", &R::original_inf), json::field("installed_oem_inf", &R::installed_oem_inf),
        json::field("has_change", &R::has_change), json::field("package_source", &R::package_source),
        json::field("trace_id", &R::trace_id), json::field("hardware_id", &R::hardware_id),
        json::field("device_name", &R::device_name));
  }
};

// One driver-store entry.
struct TempDriver {
  // The store's own name for the package, such as oem7.inf. Restore compares it without regard to
  // letter case.
  std::string published_name;
  std::optional<std::string> original_name;
  std::optional<std::string> provider_name;
  std::optional<std::string> class_name;
  std::optional<std::string> class_guid;
  std::optional<std::string> driver_version;
  std::optional<std::string> signer_name;
  // Restore refuses to delete a listed driver when this is false, so a wrong true here could
  // remove another product's driver.
  bool is_tovix = false;

  static auto json_record() {
    using T = TempDriver;
    return json::record("TempDriver", json::field("published_name", &T::published_name),
                        json::field("original_name", &T::original_name),
                        json::field("provider_name", &T::provider_name), json::field("class_name", &T::class_name),
                        json::field("class_guid", &T::class_guid), json::field("driver_version", &T::driver_version),
                        json::field("signer_name", &T::signer_name), json::field("is_tovix", &T::is_tovix));
  }
};

// A cleanup target that was not removed, with the reason.
struct CleanupSkip {
  std::string published_name;
  // A short code such as "not_tovix", not a sentence.
  std::string reason;

  static auto json_record() {
    return json::record("CleanupSkip", json::field("published_name", &CleanupSkip::published_name),
                        json::field("reason", &CleanupSkip::reason));
  }
};

// As in the other payloads, "kind" has no data member: json::constant writes it first, and a
// reader tells the payloads apart by it.
struct StatusPayload {
  bool elevated = false;
  // Three states: true, false, and empty, which is written as null and must not be read as false.
  std::optional<bool> test_signing;

  static auto json_record() {
    using P = StatusPayload;
    return json::record("StatusPayload", json::constant<P>("kind", "status"), json::field("elevated", &P::elevated),
                        json::field("test_signing", &P::test_signing));
  }
};

// An empty list is still a successful answer and is written as [].
struct InspectPayload {
  std::vector<DeviceInterface> interfaces;

  static auto json_record() {
    using P = InspectPayload;
    return json::record("InspectPayload", json::constant<P>("kind", "inspect"),
                        json::field("interfaces", &P::interfaces));
  }
};

// The original interface is written as a nested object. The optional members keep their keys and
// show null when empty, so the set of keys at this level is the same for each bind answer.
struct BindPayload {
  std::string instance_id;
  std::string generated_inf_path;
  std::optional<std::string> generated_cat_path;
  bool signed_cat = false;
  std::optional<std::string> installed_oem_inf;
  std::string interface_guid;
  std::string state_file;
  DeviceInterface original;
  bool dry_run = false;

  static auto json_record() {
    using P = BindPayload;
    return json::record("BindPayload", json::constant<P>("kind", "bind"), json::field("instance_id", &P::instance_id),
                        json::field("generated_inf_path", &P::generated_inf_path),
                        json::field("generated_cat_path", &P::generated_cat_path),
                        json::field("signed_cat", &P::signed_cat),
                        json::field("installed_oem_inf", &P::installed_oem_inf),
                        json::field("interface_guid", &P::interface_guid), json::field("state_file", &P::state_file),
                        json::field("original", &P::original), json::field("dry_run", &P::dry_run));
  }
};

// Restore fills this by position, so reordering the members changes what its initializer means.
struct RestorePayload {
  std::string instance_id;
  // On a real run this names the driver the restore removed, or one an earlier, interrupted
  // restore had removed. On a dry run it is the recorded name that would be removed. It is empty
  // if the point records no driver or the name now belongs to another add.
  std::optional<std::string> removed_oem_inf;
  std::string state_file;
  bool dry_run = false;

  static auto json_record() {
    using P = RestorePayload;
    return json::record("RestorePayload", json::constant<P>("kind", "restore"),
                        json::field("instance_id", &P::instance_id),
                        json::field("removed_oem_inf", &P::removed_oem_inf), json::field("state_file", &P::state_file),
                        json::field("dry_run", &P::dry_run));
  }
};

// The type does not enforce an order; list_recovery_points sorts the entries before returning
// them.
struct RecoveryPointsPayload {
  std::vector<RecoveryPoint> points;

  static auto json_record() {
    using P = RecoveryPointsPayload;
    return json::record("RecoveryPointsPayload", json::constant<P>("kind", "recovery_points"),
                        json::field("points", &P::points));
  }
};

struct TempDriversPayload {
  std::vector<TempDriver> drivers;

  static auto json_record() {
    using P = TempDriversPayload;
    return json::record("TempDriversPayload", json::constant<P>("kind", "temp_drivers"),
                        json::field("drivers", &P::drivers));
  }
};

struct CleanupPayload {
  std::vector<std::string> removed;
  std::vector<CleanupSkip> skipped;
  // The two flags are neighbours of the same type and the tests fill them by position, so swapping
  // them would still compile but exchange their meaning.
  bool purged_state = false;
  bool dry_run = false;

  static auto json_record() {
    using P = CleanupPayload;
    return json::record("CleanupPayload", json::constant<P>("kind", "cleanup"), json::field("removed", &P::removed),
                        json::field("skipped", &P::skipped), json::field("purged_state", &P::purged_state),
                        json::field("dry_run", &P::dry_run));
  }
};

using HelperPayload = std::variant<StatusPayload, InspectPayload, BindPayload, RestorePayload, RecoveryPointsPayload,
                                   TempDriversPayload, CleanupPayload>;

// The two factories keep the rule that data is present exactly when ok is true and error exactly
// when it is false. The members are public, so code that fills them by hand must keep it too. Both
// factories initialize by position and depend on the member order.
struct HelperResponse {
  bool ok = false;
  std::optional<HelperPayload> data;
  std::optional<HelperError> error;
  std::string helper_version;
  std::string platform;
  // Both factories leave this empty; it is set on the finished response.
  std::optional<std::string> trace_id;

  static HelperResponse success(HelperPayload payload);
  static HelperResponse failure(HelperError error);

  // The payload's "kind" first, then its members; an absent payload, error or trace id is left out.
  static auto json_record() {
    using R = HelperResponse;
    return json::record("HelperResponse", json::field("ok", &R::ok), json::field("data", &R::data).omit_if_none(),
                        json::field("error", &R::error).omit_if_none(),
                        json::field("helper_version", &R::helper_version), json::field("platform", &R::platform),
                        json::field("trace_id", &R::trace_id).omit_if_none());
  }
};

// The compact JSON text, without a line feed. Fails only when a free-form value cannot be written as JSON.
Result<std::string> serialize_response(const HelperResponse& response);

}  // namespace tovix::driver_helper
