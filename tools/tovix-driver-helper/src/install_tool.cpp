/*
 * Runs the driver store tool on a prepared INF and decides from its exit code, its output and the
 * state of the device whether the driver went in. install_driver leads: it runs the tool, works
 * out which package is new by comparing the names in the output with the listings before and
 * after, and then sorts the exit codes into success, refusal and two unclear ones. For the unclear
 * codes verify_winusb polls the device, and the tool's output is consulted if that finds nothing.
 * Both the log and the returned errors carry the code in decimal, in hex and by name.
 */
#include "install_tool.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "driver_store_tool.hpp"
#include "enumerate.hpp"
#include "temp_drivers.hpp"
#include "text.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/log.hpp"

namespace tovix::driver_helper::bind {
namespace {

constexpr const char* kInstallToolLogTarget = "tovix_driver_helper::bind";
constexpr std::int32_t kNoMoreItems = 259;
constexpr std::int32_t kRebootRequired = 3010;
// The tool's exit code is held as a signed 32-bit number, so these values above 0x7FFFFFFF are
// negative: 0xE000022F becomes -536870353. The cast makes the constants comparable with it.
constexpr std::int32_t kNoCatalogForOemInf = static_cast<std::int32_t>(0xE000022Fu);
constexpr std::int32_t kNoAuthenticodeCatalog = static_cast<std::int32_t>(0xE000023Fu);
constexpr std::int32_t kFileHashNotInCatalog = static_cast<std::int32_t>(0xE000024Bu);
constexpr int kVerifyAttempts = 10;
constexpr std::chrono::milliseconds kVerifyPause{300};
// Counted in input bytes; the text is twice as long, up to 8192 digits.
constexpr std::size_t kHexDumpBytes = 4096;
constexpr const char* kInstallCommand = "pnputil.exe /add-driver <inf> /install";

// Gives an absent value as JSON null, so the key is present either way.
nlohmann::json json_text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The published name that the text at `start` (an "oem" of the line) begins, by the tool's output rule.
std::optional<std::string> published_at(std::string_view line, std::size_t start) {
  std::string_view candidate = line.substr(start);
  // Cuts behind the first ".inf", so punctuation that follows is dropped: "oem4.inf)" gives
  // "oem4.inf". This search is case-sensitive; a name in capitals runs on to the next space
  // instead.
  if (const auto inf = candidate.find(".inf"); inf != std::string_view::npos) candidate = candidate.substr(0, inf + 4);
  // The name ends at the first space of any Unicode kind. In "oem driver x.inf" the token is just
  // "oem", which lacks the ending and is refused below.
  std::size_t length = 0;
  while (length < candidate.size() && unicode_space_at(candidate.substr(length)) == 0) ++length;
  std::string token(candidate.substr(0, length));
  const std::string lower = ascii::lower(token);
  // The case is ignored for the test, but the token is returned as printed.
  if (lower.starts_with("oem") && lower.ends_with(".inf")) return token;
  return std::nullopt;
}

std::optional<std::string> published_in_line(std::string_view line) {
  // Only the first "oem" of the line is tried. "OEM package oem4.inf" therefore gives nothing
  // here, while published_names_in goes on and finds oem4.inf. Lowering ASCII letters keeps the
  // length, so the position also fits the original line.
  const auto start = ascii::lower(line).find("oem");
  if (start == std::string::npos) return std::nullopt;
  return published_at(line, start);
}

// The cast is needed because isalnum is undefined for negative values, which bytes above 127 have
// where char is signed.
bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool listed_in(const std::vector<TempDriver>& listing, std::string_view name) {
  return std::any_of(listing.begin(), listing.end(),
                     [&](const TempDriver& d) { return ascii::iequals(d.published_name, name); });
}

// What the install added: the first name of the output that the store lists now and did not list before. A store
// that cannot be listed now proves nothing, so nothing is taken as added then.
std::optional<TempDriver> added_by_install(Facilities& facilities, std::string_view stdout_text,
                                           const std::vector<TempDriver>& before) {
  const auto names = published_names_in(stdout_text);
  // With no name in the output there is nothing to look up, so the store is not listed a second
  // time.
  if (names.empty()) return std::nullopt;
  auto after = commands::enum_temp_drivers(facilities);
  if (!after) {
    log::emit(kInstallToolLogTarget, log::Level::warn,
              "driver store could not be listed after the install; no published name is recorded",
              {{"error_code", after.error().code}, {"error", after.error().message}});
    return std::nullopt;
  }
  for (const auto& name : names) {
    // A name that was listed before the install may be a package the tool only mentioned or
    // reused; recording it would claim a driver the helper did not add.
    if (listed_in(before, name)) continue;
    for (const auto& listed : *after) {
      if (!ascii::iequals(listed.published_name, name)) continue;
      TempDriver added = listed;
      added.published_name = name;  // in the letter case the tool printed, which the answer has always carried
      return added;
    }
  }
  log::emit(kInstallToolLogTarget, log::Level::warn,
            "the published name the install tool printed is not new in the driver store; it is not recorded",
            {{"published_names", nlohmann::ordered_json(names)}});
  return std::nullopt;
}

// `run` is a reference, so the report must not outlive the tool run it describes.
// installed_oem_inf starts empty and is filled in once the output has been compared with the
// store.
struct ToolReport {
  const ToolRun& run;
  std::string exit_hex;
  std::optional<std::string> setupapi_error;
  std::optional<std::string> diagnosis;
  std::optional<std::string> installed_oem_inf;
};

// Logs the refusal and builds its error together, so the two agree. The log gets trimmed output;
// the details keep it whole, with a hex dump of the raw bytes for output whose decoding is in
// doubt.
HelperError refused(const ToolReport& r, const PreparedInstall& prepared, const InstallTarget& target) {
  log::emit(kInstallToolLogTarget, log::Level::warn, "pnputil rejected driver installation",
            {{"exit_code", r.run.exit_code},
             {"exit_code_hex", r.exit_hex},
             {"setupapi_error", json_text_or_null(r.setupapi_error)},
             {"diagnosis", json_text_or_null(r.diagnosis)},
             {"stdout", trim_white(r.run.stdout_text)},
             {"stderr", trim_white(r.run.stderr_text)},
             {"inf_path", prepared.inf_path.string()},
             {"state_path", target.state_path}});
  nlohmann::json details = {
      {"cat_path", prepared.cat_path ? nlohmann::json(prepared.cat_path->string()) : nlohmann::json(nullptr)},
      {"command", kInstallCommand},
      {"diagnosis", json_text_or_null(r.diagnosis)},
      {"exit_code", r.run.exit_code},
      {"exit_code_hex", r.exit_hex},
      {"hardware_id", target.hardware_id},
      {"inf_path", prepared.inf_path.string()},
      {"instance_id", target.instance_id},
      {"package_source", prepared.package_source},
      {"setupapi_error", json_text_or_null(r.setupapi_error)},
      {"signed_cat", prepared.signed_cat},
      {"state_path", target.state_path},
      {"stderr", r.run.stderr_text},
      {"stderr_hex", hex_dump(r.run.stderr_raw)},
      {"stdout", r.run.stdout_text},
      {"stdout_hex", hex_dump(r.run.stdout_raw)},
  };
  return HelperError{"pnputil_failed",
                     fmt::format("pnputil exit code {} (Some(\"{}\")); stderr={}", some_exit(r.run.exit_code),
                                 r.exit_hex, trim_white(r.run.stderr_text)),
                     std::move(details)};
}

// Not a failure of the install: install_driver puts this into a successful outcome, for the caller
// to pass on.
HelperError reboot_error(const ToolReport& r, const InstallTarget& target) {
  nlohmann::json details = {
      {"exit_code", r.run.exit_code},      {"exit_code_hex", r.exit_hex},
      {"hardware_id", target.hardware_id}, {"installed_oem_inf", json_text_or_null(r.installed_oem_inf)},
      {"instance_id", target.instance_id}, {"state_path", target.state_path}};
  return HelperError{"reboot_required", "driver installed; replug the phone or reboot to finish binding",
                     std::move(details)};
}

}  // namespace

std::optional<std::string> win32_error_name(std::int32_t exit_code) {
  switch (exit_code) {
    case kNoCatalogForOemInf:
      return "ERROR_NO_CATALOG_FOR_OEM_INF";
    case kNoAuthenticodeCatalog:
      return "ERROR_NO_AUTHENTICODE_CATALOG";
    case kFileHashNotInCatalog:
      return "ERROR_FILE_HASH_NOT_IN_CATALOG";
    case kNoMoreItems:
      return "ERROR_NO_MORE_ITEMS";
    case kRebootRequired:
      return "ERROR_SUCCESS_REBOOT_REQUIRED";
    default:
      return std::nullopt;
  }
}

// Turns an exit code into a short cause. The catalog facts matter for one code only: a missing
// catalog is expected with a generated, unsigned INF, but means a broken package when a catalog
// was supplied or the package counts as signed.
std::optional<std::string> diagnose_pnputil_exit(std::int32_t exit_code, bool has_cat_path, bool signed_cat) {
  switch (exit_code) {
    case kNoCatalogForOemInf:
      return has_cat_path || signed_cat ? "driver_package_missing_catalog" : "unsigned_generated_inf_missing_catalog";
    case kNoAuthenticodeCatalog:
      return "driver_catalog_not_authenticode_signed";
    case kFileHashNotInCatalog:
      return "driver_file_hash_not_in_catalog";
    case kNoMoreItems:
      return "driver_not_applied_or_already_current";
    case kRebootRequired:
      return "driver_applied_reboot_required";
    default:
      return std::nullopt;
  }
}

std::string exit_code_hex(std::int32_t exit_code) {
  // Goes through the unsigned type so that negative codes print as their 32-bit pattern, not with
  // a minus sign. 3010 gives 0x00000BC2.
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(exit_code));
}

// Takes the first line that yields a name, without asking whether the store lists it; that is
// enough for stdout_reports_update but not for the record.
std::optional<std::string> find_published_inf(std::string_view stdout_text) {
  for (auto line : split_lines(stdout_text)) {
    if (auto found = published_in_line(line)) return found;
  }
  return std::nullopt;
}

std::vector<std::string> published_names_in(std::string_view stdout_text) {
  std::vector<std::string> names;
  for (auto line : split_lines(stdout_text)) {
    const std::string lower = ascii::lower(line);
    // Moves on by one character after each hit, so several names in a line are all found. They
    // come in the order printed, and a name printed twice appears twice.
    for (auto at = lower.find("oem"); at != std::string::npos; at = lower.find("oem", at + 1)) {
      // An "oem" inside a longer word is no start of a name: "myoem4.inf" and "x_oem4.inf" are
      // passed over.
      if (at > 0 && word_character(line[at - 1])) continue;
      if (auto name = published_at(line, at); name && is_published_name(*name)) names.push_back(std::move(*name));
    }
  }
  return names;
}

// Both signs are required: a published name and the device's instance id, in any letter case. The
// id alone could come from a line saying that the device was left as it was.
bool stdout_reports_update(std::string_view stdout_text, std::string_view instance_id) {
  return find_published_inf(stdout_text) &&
         ascii::lower(stdout_text).find(ascii::lower(instance_id)) != std::string::npos;
}

std::optional<DeviceInterface> verify_winusb(Facilities& facilities, const std::string& instance_id) {
  for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
    // The pause comes before each attempt but the first, so a device already on WinUSB is seen at
    // once and no time is lost after the last try.
    if (attempt > 0) facilities.clock->sleep_for(kVerifyPause);
    auto record = enumerate::find_interface(facilities.device_nodes, instance_id);
    if (!record) {
      log::emit(kInstallToolLogTarget, log::Level::info, "post-pnputil verification could not inspect interface yet",
                {{"attempt", attempt}, {"error_code", record.error().code}, {"error", record.error().message}});
      // A failed lookup uses up an attempt but does not end the loop, since the interface can be
      // briefly absent while its driver is exchanged.
      continue;
    }
    // Either the service name or the flag set by enumeration is enough.
    const bool on_winusb = (record->current_service && ascii::iequals(*record->current_service, "winusb")) ||
                           record->safety_flags.already_winusb;
    if (on_winusb) return std::move(*record);
    log::emit(kInstallToolLogTarget, log::Level::info, "post-pnputil verification has not observed WinUSB yet",
              {{"attempt", attempt},
               {"current_service", json_text_or_null(record->current_service)},
               {"current_inf", json_text_or_null(record->current_inf)}});
  }
  return std::nullopt;
}

std::string hex_dump(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const std::size_t shown = std::min(bytes.size(), kHexDumpBytes);
  std::string out;
  // Two digits for each byte, and room for the three dots that mark a cut.
  out.reserve(shown * 2 + 3);
  for (std::size_t i = 0; i < shown; ++i) {
    // Without the unsigned type a byte such as 0xC2 could be negative, and the shift would give an
    // index outside kDigits. 0xC2 splits into 12 and 2, so "C2".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  if (bytes.size() > kHexDumpBytes) out += "...";
  return out;
}

// `before` must be the store's listing from just before this call; with an older one, a package
// added by someone else in between could pass for the one added here. An error means the tool
// could not be run or the install is taken as refused.
std::expected<InstallOutcome, HelperError> install_driver(Facilities& facilities, const PreparedInstall& prepared,
                                                          const InstallTarget& target,
                                                          const std::vector<TempDriver>& before) {
  auto run = add_driver(facilities, prepared.inf_path.string());
  if (!run) return std::unexpected(HelperError::from(run.error()));

  ToolReport report{*run, exit_code_hex(run->exit_code), win32_error_name(run->exit_code),
                    diagnose_pnputil_exit(run->exit_code, prepared.cat_path.has_value(), prepared.signed_cat),
                    std::nullopt};
  log::emit(kInstallToolLogTarget, log::Level::info, "pnputil finished",
            {{"exit_code", run->exit_code},
             {"exit_code_hex", report.exit_hex},
             {"setupapi_error", json_text_or_null(report.setupapi_error)},
             {"diagnosis", json_text_or_null(report.diagnosis)},
             {"stdout", trim_white(run->stdout_text)},
             {"stderr", trim_white(run->stderr_text)}});
  InstallOutcome outcome;
  // Codes other than these three are refusals, so their output is not searched for a package. The
  // two non-zero ones can still follow a package that did reach the store.
  const bool may_have_installed = run->exit_code == 0 || run->exit_code == kNoMoreItems ||
                                  run->exit_code == kRebootRequired;
  if (may_have_installed) {
    outcome.added = added_by_install(facilities, run->stdout_text, before);
    if (outcome.added) {
      report.installed_oem_inf = outcome.added->published_name;
    } else if (auto names = published_names_in(run->stdout_text); !names.empty()) {
      // The printed name is kept for the answer and the log though it was not proved new.
      // outcome.added stays empty, and that is what tells the caller not to claim the package.
      report.installed_oem_inf = names.front();
    }
  }
  outcome.installed_oem_inf = report.installed_oem_inf;

  // Exit code 0 is taken at its word, without waiting for the device.
  if (run->exit_code == 0) return outcome;
  if (run->exit_code != kNoMoreItems && run->exit_code != kRebootRequired) {
    return std::unexpected(refused(report, prepared, target));
  }

  // The device itself is the best evidence, so it is asked before the output is interpreted. If it
  // runs on WinUSB, neither unclear code matters any more.
  if (auto verified = verify_winusb(facilities, target.instance_id)) {
    log::emit(kInstallToolLogTarget, log::Level::warn,
              "pnputil returned a non-success code, but post-install verification found WinUSB",
              {{"exit_code", run->exit_code},
               {"exit_code_hex", report.exit_hex},
               {"current_service", json_text_or_null(verified->current_service)},
               {"current_inf", json_text_or_null(verified->current_inf)},
               {"installed_oem_inf", json_text_or_null(report.installed_oem_inf)}});
    return outcome;
  }
  const nlohmann::ordered_json brief = {{"exit_code", run->exit_code},
                                        {"exit_code_hex", report.exit_hex},
                                        {"installed_oem_inf", json_text_or_null(report.installed_oem_inf)}};
  // Weaker evidence, used only when polling saw nothing. It comes ahead of the reboot case, so
  // output that names both a package and this device ends as a plain success under either code.
  if (stdout_reports_update(run->stdout_text, target.instance_id)) {
    log::emit(kInstallToolLogTarget, log::Level::warn,
              "pnputil returned ERROR_NO_MORE_ITEMS, but stdout reports this device was updated", brief);
    return outcome;
  }
  if (run->exit_code == kRebootRequired) {
    log::emit(kInstallToolLogTarget, log::Level::warn,
              "pnputil returned ERROR_SUCCESS_REBOOT_REQUIRED; target not yet on WinUSB", brief);
    // Returned as a value and not as an error, so that the caller still receives `added` and can
    // record the package that is already in the store.
    outcome.reboot_required = true;
    outcome.reboot_error = reboot_error(report, target);
    return outcome;
  }
  // Only kNoMoreItems gets this far: the device is not on WinUSB and the output does not report it
  // updated, so the code is treated as a refusal.
  return std::unexpected(refused(report, prepared, target));
}

}  // namespace tovix::driver_helper::bind
