/*
 * Decides which driver package would serve one USB interface described by a JSON dossier, and
 * renders that decision as JSON. resolve_install_plan settles the target first, then tries the
 * local cache and last the cloud, and returns either a filled InstallPlan or the first error met
 * on the cloud path. Paths of ready packages are noted with their digests in a process-wide map,
 * so a digest can be looked up only after a plan has offered that path. The JSON forms are
 * descriptions of members, applied when write_install_plan runs.
 */
#include "drivers/install_plan.hpp"

#include <mutex>

#include <map>

#include <vector>

#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/unicode_space.hpp"
#include "tovix/core/drivers/package_cache.hpp"
#include "tovix/core/drivers/package_key.hpp"

namespace tovix_lib::drivers {
namespace {

namespace pkg = tovix::drivers;
using tovix::api::ApiError;
using tovix::drivers::CheckResult;

// dossier[parent][key] when it is a string; none when it or its parent is absent or of another type.
std::optional<std::string> dossier_text(const nlohmann::json& dossier, std::string_view parent, std::string_view key) {
  if (!dossier.is_object()) return std::nullopt;
  const auto outer = dossier.find(parent);
  if (outer == dossier.end() || !outer->is_object()) return std::nullopt;
  const auto inner = outer->find(key);
  // The type test comes before get because get<std::string> throws on any other JSON type. With
  // it, {"target": {"hardware_id": 5}} reads like a dossier without the id.
  if (inner == outer->end() || !inner->is_string()) return std::nullopt;
  return inner->get<std::string>();
}

// The pieces are views into `text`, so its storage must outlive them. Empty pieces are kept:
// "A&&B" gives "A", "" and "B", and an empty text gives one empty piece, so callers may read
// element 0 unchecked.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto cut = text.find(separator);
    pieces.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    text.remove_prefix(cut + 1);
  }
}

// Held for every access to the map below. The lookup returns a copy of the digest, so nothing
// points into the map once the lock is released.
std::mutex verified_packages_lock;
std::map<std::string, std::string> verified_packages;  // package path -> SHA-256 of the bytes the plan verified

// Stands in while there is no package to check. `ok` is true here although nothing was verified,
// so "passed" means something only together with the plan's `ready`, which is false in this case.
pkg::PackageCheck pending_verification() {
  pkg::PackageCheck check;
  check.ok = true;
  check.inf_result = check.cat_result = check.package_result = check.hardware_id_result = CheckResult::skipped;
  check.observed_package_sha256.clear();
  return check;
}

void write_check(tovix::json::Writer& w, CheckResult result) { w.string(pkg::check_result_text(result)); }

// The check as a plan shows it: the five results first, then the verdict and what was observed.
auto verification_form() {
  using tovix::json::field;
  using C = pkg::PackageCheck;
  // The package digest is a plain string, where empty means not observed; the other two digests
  // are optionals. That is why the last field is left out by emptiness and the others by absence.
  return tovix::json::record("PackageCheck", field("infSha256", &C::inf_result).write_with(write_check),
                             field("catSha256", &C::cat_result).write_with(write_check),
                             field("packageSha256", &C::package_result).write_with(write_check),
                             field("hardwareIdMatch", &C::hardware_id_result).write_with(write_check),
                             field("authenticode", &C::authenticode_result).write_with(write_check),
                             field("passed", &C::ok), field("failureReason", &C::reason).omit_if_none(),
                             field("observedInfSha256", &C::observed_inf_sha256).omit_if_none(),
                             field("observedCatSha256", &C::observed_cat_sha256).omit_if_none(),
                             field("observedPackageSha256", &C::observed_package_sha256).omit_if_empty());
}

// Every plan is a dry run: resolving one installs nothing.
auto plan_form() {
  using tovix::json::field;
  using P = InstallPlan;
  return tovix::json::record(
      "InstallPlan", field("source", &P::source), field("packageKey", &P::package_key),
      field("targetHardwareId", &P::target_hardware_id), field("interface", &P::interface),
      field("recoveryPoint", &P::recovery_point),
      field("verification", &P::verification).write_with([](tovix::json::Writer& w, const pkg::PackageCheck& check) {
        tovix::json::write_record(w, check, verification_form());
      }),
      field("signatureStatus", &P::signature_status).omit_if_none(),
      field("expiresInSeconds", &P::expires_in_seconds).omit_if_none(),
      field("packageZipPath", &P::package_zip_path).omit_if_none(), field("requestId", &P::request_id).omit_if_none(),
      tovix::json::constant<P>("dryRun", true), field("ready", &P::ready));
}

}  // namespace

// Letter case of the id doesn't matter, but the scope must match exactly.
// USB\VID_1234&PID_5678&MI_02 splits into "USB" and three pieces, so it passes as "interface" and
// fails as "device". A further backslash part, as in a full instance id, or an additional & piece
// fails under both scopes.
bool names_one_target(std::string_view hardware_id, std::string_view match_scope) {
  if (hardware_id.empty()) return false;
  // Kept in a named variable because `parts` and `pieces` are views into it; a temporary would
  // leave them dangling.
  const std::string upper = tovix::ascii::upper(hardware_id);
  const auto parts = split(upper, '\\');
  if (parts.size() != 2 || parts[0] != "USB") return false;
  const auto pieces = split(parts[1], '&');
  // Only the first two pieces are judged here, and the size test guards the indexing. The exact
  // number of pieces depends on the scope and is tested below.
  const bool device = pieces.size() >= 2 && pkg::is_hex_component(pieces[0], "VID_", 4) &&
                      pkg::is_hex_component(pieces[1], "PID_", 4);
  if (match_scope == "device") return device && pieces.size() == 2;
  if (match_scope == "interface") return device && pieces.size() == 3 && pkg::is_hex_component(pieces[2], "MI_", 2);
  return false;
}

void remember_verified_package(const std::string& path, const std::string& sha256) {
  // An empty digest is not stored, so a later lookup answers none instead of a digest that can
  // match no file. Any other digest replaces the one held for the same path.
  if (sha256.empty()) return;
  std::lock_guard lock(verified_packages_lock);
  verified_packages[path] = sha256;
}

std::optional<std::string> verified_package_sha256(const std::string& path) {
  std::lock_guard lock(verified_packages_lock);
  const auto found = verified_packages.find(path);
  if (found == verified_packages.end()) return std::nullopt;
  return found->second;
}

// A cache miss or a cached package that fails its check is no error and falls through to the
// cloud, whereas a failure from the lookup onwards ends the call. Both places that set `ready` to
// true come after a passed check, and an early error leaves nothing staged.
tovix::api::ApiResult<InstallPlan> resolve_install_plan(tovix::api::ApiClient& api, const nlohmann::json& dossier,
                                                        const std::string& instance_id,
                                                        const std::optional<std::string>& current_inf,
                                                        const std::string& language, std::size_t max_download_bytes) {
  // An absent id becomes an empty text, which names_one_target refuses, so missing, blank and
  // malformed ids all end in the same error before the cache or the network is touched.
  const std::string hardware_id(
      tovix::unicode::trim_space(dossier_text(dossier, "target", "hardware_id").value_or("")));
  const std::string scope = dossier_text(dossier, "target", "match_scope").value_or("interface");
  if (!names_one_target(hardware_id, scope)) return std::unexpected(ApiError::local("driver_no_interface_target"));

  InstallPlan plan;
  plan.package_key = pkg::package_key(dossier);
  plan.target_hardware_id = hardware_id;
  const auto current_service = dossier_text(dossier, "selected_interface", "current_service");
  plan.interface = {instance_id, hardware_id, dossier_text(dossier, "selected_interface", "function_label"),
                    current_service, current_inf};
  // These values are captured now, before any bind changes them. A dossier that names no driver
  // state is recorded as "needs_winusb_binding".
  plan.recovery_point = {
      instance_id, hardware_id, current_service, current_inf,
      dossier_text(dossier, "selected_interface", "current_driver_state").value_or("needs_winusb_binding")};

  // A cached package counts only when it passes against its own manifest; otherwise the cloud is asked.
  if (auto cached = pkg::read_cached_package(plan.package_key)) {
    pkg::PackageCheck check = pkg::verify_driver_package(*cached, {hardware_id});
    if (check.ok) {
      plan.source = "cache";
      plan.verification = std::move(check);
      plan.signature_status = pkg::manifest_signature_status(*cached);
      if (auto path = pkg::cache_package_path(plan.package_key)) plan.package_zip_path = pkg::cache_path_text(*path);
      // The digest is read from plan.verification because `check` was moved from above. It is
      // recorded only under a path that the plan itself shows.
      if (plan.package_zip_path)
        remember_verified_package(*plan.package_zip_path, plan.verification.observed_package_sha256);
      plan.ready = true;
      return plan;
    }
  }

  auto lookup = api.lookup_driver_package(dossier, language);
  if (!lookup) return std::unexpected(std::move(lookup.error()));
  // Pending is an ordinary result, not an error: the plan carries the request id and has no
  // package path, and nothing is remembered.
  if (auto* pending = std::get_if<tovix::api::DriverLookupPending>(&*lookup)) {
    plan.source = "server_pending";
    plan.verification = pending_verification();
    plan.request_id = std::move(pending->request_id);
    plan.ready = false;
    return plan;
  }
  // This is a reference into `lookup`, which therefore has to stay alive and unmoved until the
  // plan is filled.
  const auto& package = std::get<tovix::api::DriverLookupHit>(*lookup).package;
  if (!package.download_url) return std::unexpected(ApiError::local("driver_package_no_url"));
  // Without the whole file's digest nothing vouches for the download: the package's own manifest travels with it.
  if (!package.package_sha256 || package.package_sha256->empty()) {
    return std::unexpected(ApiError::local("driver_package_verification_failed", "the lookup named no packageSha256"));
  }
  // A driver package is a few MiB; a larger answer is cut off rather than held in memory.
  auto download = api.download(*package.download_url, max_download_bytes);
  if (!download) return std::unexpected(std::move(download.error()));
  // Unlike the cached case, the expectation here also draws on what the lookup said about the
  // package. The check runs on the bytes in memory, before staging, so a package that fails it is
  // never handed to stage_package.
  pkg::PackageCheck check = pkg::verify_driver_package(download->bytes, pkg::package_expectation(hardware_id, package));
  if (!check.ok) return std::unexpected(pkg::verification_failed());
  auto staged = pkg::stage_package(plan.package_key, download->bytes);
  if (!staged) return std::unexpected(std::move(staged.error()));

  // Copied out before `check` is moved into the plan. The path has the same constraint: it is
  // remembered first and moved into the plan afterwards.
  const std::string check_digest = check.observed_package_sha256;
  plan.source = "cloud";
  plan.verification = std::move(check);
  plan.signature_status = package.signature_status;
  plan.expires_in_seconds = package.expires_in_seconds;
  remember_verified_package(*staged, check_digest);
  plan.package_zip_path = std::move(*staged);
  plan.ready = true;
  return plan;
}

std::string write_install_plan(const InstallPlan& plan) { return tovix::json::to_text(plan, plan_form()); }

}  // namespace tovix_lib::drivers
