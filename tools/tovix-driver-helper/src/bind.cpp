/*
 * Binds a temporary driver to one USB interface in a fixed order: refuse unsuitable targets, lock
 * the recovery point, prepare an INF, save the point, then call the install tool. A real run that
 * adds a driver writes the point twice, first without a driver name and then with the published
 * name the store gave it. A pending install record covers the time between those two writes. A dry
 * run follows the same path without the elevation check and the store listing, and returns after
 * the first save.
 */
#include "bind.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "enumerate.hpp"
#include "inf.hpp"
#include "install_record.hpp"
#include "install_tool.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"
#include "tovix/base/error.hpp"
#include "package.hpp"
#include "recovery_state.hpp"
#include "safe_file.hpp"
#include "temp_drivers.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/base/uuid.hpp"
#include "usb_ids.hpp"

namespace tovix::driver_helper::bind {
namespace {

namespace fs = std::filesystem;
using recovery_state::SavedState;

constexpr const char* kBindLogTarget = "tovix_driver_helper::bind";

using Failure = std::unexpected<HelperError>;

Failure failure(std::string code, std::string message) {
  return Failure(HelperError{std::move(code), std::move(message), std::nullopt});
}
Failure failure(const Error& error) { return Failure(HelperError::from(error)); }

// An absent value becomes an explicit JSON null, so the log entry keeps the key instead of
// dropping it.
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Exactly two ampersands let USB\VID_18D1&PID_4EE7&MI_00 through and turn away the same id with a
// &REV_0440 part, which has three.
bool interface_form(std::string_view id) {
  return is_supported_hardware_id(id) && std::count(id.begin(), id.end(), '&') == 2;
}

// The prefix must have four characters, since the digits are read from offset 4: in VID_18D1 the
// part checked is 18D1. The length test comes first and keeps that offset in range. The lambda
// takes unsigned char because isxdigit is undefined for negative values.
bool hex4_after(std::string_view piece, std::string_view prefix) {
  if (piece.size() != 8 || !piece.starts_with(prefix)) return false;
  return std::all_of(piece.begin() + 4, piece.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The comparison is case-sensitive, so the caller passes an upper-case id. One backslash and one
// ampersand are allowed: USB\VID_18D1&PID_4EE7 passes, while a &REV_ part brings a second
// ampersand and an instance suffix a second backslash.
bool device_form(std::string_view upper) {
  const auto slash = upper.find('\\');
  if (slash == std::string_view::npos || upper.substr(0, slash) != "USB") return false;
  const std::string_view rest = upper.substr(slash + 1);
  if (rest.find('\\') != std::string_view::npos) return false;
  const auto amp = rest.find('&');
  if (amp == std::string_view::npos || rest.find('&', amp + 1) != std::string_view::npos) return false;
  return hex4_after(rest.substr(0, amp), "VID_") && hex4_after(rest.substr(amp + 1), "PID_");
}

std::optional<std::string> variable(const char* name) { return environment_variable(name); }

// LOCALAPPDATA, else TEMP (set counts even when empty); on Linux the user's data folder when neither is set.
Result<fs::path> default_scratch_dir(const std::string& sanitised) {
  std::optional<fs::path> base;
  if (auto local = variable("LOCALAPPDATA"))
    base = path_from_text(*local);
  else if (auto temp = variable("TEMP"))
    base = path_from_text(*temp);
  else
    base = recovery_state::user_data_home();
  // Reached only when neither variable is set and the user's data folder cannot be found either.
  if (!base) return fail("no_appdata", "LOCALAPPDATA / TEMP not set");
  fs::path dir = *base / "Tovix" / "driver-helper" / "scratch" / sanitised;
  auto made = open_folder(dir, Create::missing, PathOrigin::own);
  if (!made) return fail("inf_io", fmt::format("create_dir_all {}: {}", dir.string(), os_error_text(made.error())));
  return dir;
}

// The system clock in 100-nanosecond steps, the resolution recovery points have always carried.
DateTime saved_at_now(Facilities& facilities) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // Rounds down, so 1.234567891 seconds past the epoch is kept as 1.2345678.
  return DateTime::from_system(std::chrono::floor<Ticks>(facilities.clock->wall_now()));
}

Result<PreparedInstall> prepare(const BindCommand& c, const fs::path& scratch, const std::string& hardware_id) {
  // A scratch folder named in the command counts as the caller's choice, the default one as the
  // helper's own; both ways of preparing pass this on to the code that writes the files.
  const PathOrigin scratch_origin = c.scratch_dir ? PathOrigin::caller : PathOrigin::own;
  if (c.package_zip) {
    // The archive is unpacked into a subfolder, apart from an INF generated in the same scratch
    // folder. The expected digest goes along, so a package that does not match fails here, before
    // the driver store is even listed.
    auto extracted = extract_package(*c.package_zip, scratch / "package", hardware_id, PackageLimits{},
                                     c.package_sha256, scratch_origin);
    if (!extracted) return extracted;
    log::emit(kBindLogTarget, log::Level::info, "driver package extracted for install",
              {{"package_zip", *c.package_zip},
               {"inf_path", extracted->inf_path.string()},
               {"cat_path", extracted->cat_path ? nlohmann::ordered_json(extracted->cat_path->string())
                                                : nlohmann::ordered_json(nullptr)}});
    return extracted;
  }
  auto generated = generate_inf({scratch, hardware_id, c.manufacturer, c.product, c.interface_guid, scratch_origin});
  if (!generated) return std::unexpected(generated.error());
  log::emit(kBindLogTarget, log::Level::info, "driver INF generated",
            {{"inf_path", generated->inf_path.string()},
             {"cat_path", nullptr},
             {"interface_guid", generated->interface_guid}});
  // A generated INF has no catalog, so the path is empty and signed_cat is false; a refused
  // install repeats both in its error details.
  return PreparedInstall{generated->inf_path, std::nullopt, generated->interface_guid, "generated", false};
}

// Two binds of one recovery point at once would each add a driver while the point named only the last: the second
// waits here for the first, in a lock folder beside the point, for as long as a bind may take.
constexpr std::chrono::seconds kBindLockWait{60};

// The lock folder carries the file name of the point: for /data/state.json it is
// /data/.bind-locks/state.json. Binds of different points in one folder therefore do not wait for
// each other.
Result<store::FolderLock> lock_point(const fs::path& state_path, PathOrigin origin) {
  const fs::path dir = state_path.parent_path() / ".bind-locks" / state_path.filename();
  if (auto made = open_folder(dir, Create::missing, origin); !made)
    return fail("state_io", fmt::format("create_dir_all {}: {}", dir.string(), os_error_text(made.error())));
  auto lock = store::FolderLock::acquire(dir, kBindLockWait);
  // Only store_locked is turned into the message about a running bind; other lock errors keep
  // their own code.
  if (lock || lock.error().code != "store_locked") return lock;
  return fail("bind_in_progress", fmt::format("another bind of the recovery point {} is still running; nothing "
                                              "was changed",
                                              state_path.string()));
}

// A point that still names a driver its bind added is the only way back to the original binding: it is never
// written over. A real run looks whether the store still holds that driver (a point whose driver was removed by
// other means may go); a dry run, which runs no tool, refuses whenever a change is named.
std::expected<void, HelperError> check_not_bound(const BindCommand& c, const fs::path& state_path, PathOrigin origin,
                                                 Facilities& facilities) {
  auto earlier = recovery_state::load_state(state_path, origin);
  // A point without a driver name, as a dry run or a refused install leaves it, does not stand in
  // the way and may be replaced.
  if (!earlier || !earlier->installed_oem_inf) return {};
  const std::string& name = *earlier->installed_oem_inf;
  if (!c.dry_run) {
    auto listed = commands::enum_temp_drivers(facilities);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Case is ignored, so OEM12.INF in the listing matches oem12.inf in the point.
    const bool held = std::any_of(listed->begin(), listed->end(),
                                  [&](const TempDriver& d) { return ascii::iequals(d.published_name, name); });
    if (!held) return {};
  }
  // The point in the details, so that the caller can offer its restore.
  return std::unexpected(HelperError{"already_bound",
                                     fmt::format("device {} already has the temporary driver {} of the recovery point "
                                                 "{}; restore it before binding again",
                                                 c.instance_id, name, state_path.string()),
                                     nlohmann::json{{"installed_oem_inf", name}, {"state_path", state_path.string()}}});
}

}  // namespace

// Two passes over the list let an interface id win even when a device id stands before it. The
// interface id is returned exactly as reported, because only the second pass works on an
// upper-case copy.
std::optional<std::string> select_hardware_id(const DeviceInterface& record) {
  for (const auto& id : record.hardware_ids) {
    if (interface_form(id)) return id;
  }
  // Either flag is enough to stop. A device-wide id on a composite parent would take in the whole
  // device instead of one interface.
  if (record.is_composite_parent || record.safety_flags.is_composite_parent) return std::nullopt;
  for (const auto& id : record.hardware_ids) {
    std::string upper = ascii::upper(id);
    if (device_form(upper)) return upper;
  }
  return std::nullopt;
}

std::string sanitise_instance_id(std::string_view instance_id) {
  // Decoded first so that one non-ASCII character, however many bytes it has, becomes one "_".
  const std::string text = json::lossy_utf8(instance_id);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of a character already replaced
    // The ASCII test comes first, so isalnum is never asked about other bytes. For "d/é€" the
    // slash and the lead bytes of é and € give one underscore each, and the result is "d___".
    out.push_back(c < 0x80 && (std::isalnum(c) || c == '-' || c == '.' || c == '_') ? static_cast<char>(c) : '_');
  }
  return out;
}

std::expected<BindPayload, HelperError> run_bind(const BindCommand& c, Facilities& facilities) {
  log::emit(kBindLogTarget, log::Level::info, "driver bind requested",
            {{"instance_id", c.instance_id},
             {"dry_run", c.dry_run},
             {"has_recovery_metadata", c.recovery_metadata.has_value()},
             {"package_zip", optional_text(c.package_zip)}});
  // A dry run is let through because it returns before the store is listed or changed.
  if (!c.dry_run && !facilities.elevation.is_elevated()) {
    return failure("not_elevated", "bind requires the helper to run as administrator");
  }
  auto found = enumerate::find_interface(facilities.device_nodes, c.instance_id);
  if (!found) return failure(found.error());
  DeviceInterface original = std::move(*found);
  // Checked before a folder, lock or file is made, so a locked device leaves no trace on disk.
  if (original.recommendation == Recommendation::locked) {
    return failure("locked_target", fmt::format("device {} is locked by safety policy", c.instance_id));
  }
  auto hardware_id = select_hardware_id(original);
  if (!hardware_id) {
    return failure("no_supported_hwid",
                   fmt::format("device {} does not expose a supported hardware id", c.instance_id));
  }

  // One name serves both defaults: the scratch folder and the recovery point file.
  const std::string sanitised = sanitise_instance_id(c.instance_id);
  fs::path scratch;
  if (c.scratch_dir) {
    scratch = *c.scratch_dir;
  } else {
    auto made = default_scratch_dir(sanitised);
    if (!made) return failure(made.error());
    scratch = std::move(*made);
  }
  fs::path state_path;
  PathOrigin state_origin = PathOrigin::caller;
  if (c.state_file) {
    state_path = *c.state_file;
  } else {
    state_origin = recovery_state::state_dir_origin(c.state_dir);
    auto dir = recovery_state::state_dir(c.state_dir);
    if (!dir) return failure(dir.error());
    state_path = *dir / (sanitised + ".json");
  }
  // Held in a local until the function returns, so the check below, the tool run and both saves
  // happen under one lock. Checking before locking would let two binds both find the point free.
  auto point_lock = lock_point(state_path, state_origin);
  if (!point_lock) return failure(point_lock.error());
  if (auto unbound = check_not_bound(c, state_path, state_origin, facilities); !unbound)
    return std::unexpected(unbound.error());
  log::emit(kBindLogTarget, log::Level::info, "driver bind target resolved",
            {{"instance_id", c.instance_id},
             {"hardware_id", *hardware_id},
             {"current_service", optional_text(original.current_service)},
             {"current_inf", optional_text(original.current_inf)},
             {"scratch_dir", scratch.string()},
             {"state_path", state_path.string()}});

  SavedState state;
  state.schema_version = 1;
  state.saved_at = saved_at_now(facilities);
  state.instance_id = original.instance_id;
  // Copied rather than moved, since the payload and the install records below still read it.
  state.original = original;
  if (c.recovery_metadata) {
    // Parsed before the INF is prepared, so malformed metadata ends the run with neither an INF
    // nor a point written.
    auto metadata = json::from_text<nlohmann::json>(*c.recovery_metadata);
    if (!metadata) {
      return failure("recovery_metadata_invalid", "invalid metadata JSON: " + metadata.error().to_string());
    }
    state.recovery_metadata = std::move(*metadata);
  }
  // The id ties the point to the pending and the remembered install records. A dry run has none,
  // so the dereference near the end must stay behind the dry-run return.
  if (!c.dry_run) {
    auto id = Uuid::random_v4();
    if (!id) return failure(id.error());
    state.install_id = id->hyphenated();
  }

  auto prepared = prepare(c, scratch, *hardware_id);
  if (!prepared) return failure(prepared.error());
  state.generated_inf_path = prepared->inf_path.string();

  BindPayload payload{c.instance_id,
                      prepared->inf_path.string(),
                      prepared->cat_path ? std::optional(prepared->cat_path->string()) : std::nullopt,
                      prepared->signed_cat,
                      std::nullopt,
                      prepared->interface_guid,
                      state_path.string(),
                      original,
                      c.dry_run};
  // Must succeed before the tool runs: a failure here ends the bind with the driver store
  // unchanged and the original binding intact.
  if (auto saved = recovery_state::save_state(state, state_path, state_origin); !saved) return failure(saved.error());
  if (c.dry_run) return payload;

  log::emit(kBindLogTarget, log::Level::info, "driver recovery state saved before pnputil",
            {{"state_path", state_path.string()}, {"inf_path", prepared->inf_path.string()}});
  log::emit(kBindLogTarget, log::Level::info, "running pnputil",
            {{"command", "pnputil.exe /add-driver <inf> /install"},
             {"inf_path", prepared->inf_path.string()},
             {"package_source", prepared->package_source}});

  // The store as it was, so that only what this install adds is ever recorded as the helper's own. A store that
  // cannot be listed is not changed.
  auto before = commands::enum_temp_drivers(facilities);
  if (!before) return std::unexpected(std::move(before.error()));
  // What is about to be added is on disk before the tool adds it, so that a helper ended from here on leaves it
  // findable for restore and cleanup; settled once the recovery point names it.
  install_record::PendingInstall pending{
      original.instance_id, path_text(prepared->inf_path.filename()), {}, state.install_id};
  // The names already present go into the pending record, so that a driver added by an interrupted
  // run can be told from older ones.
  for (const auto& listed : *before) pending.known_before.push_back(listed.published_name);
  if (auto intended = install_record::intend(facilities, std::move(pending)); !intended)
    return failure("install_record_io", "pending install not written: " + intended.error().message);
  auto installed = install_driver(facilities, *prepared,
                                  InstallTarget{c.instance_id, *hardware_id, state_path.string()}, *before);
  if (!installed) return std::unexpected(std::move(installed.error()));

  // The published name is what restore removes, so it goes to disk before the answer does.
  if (installed->added) {
    // Copied before the next statement moves the record away. When the tool names a driver the
    // store already held, this block is skipped and the point names none.
    state.installed_oem_inf = installed->added->published_name;
    install_record::remember(facilities, std::move(*installed->added), original.instance_id, state.install_id);
    if (auto saved = recovery_state::save_state(state, state_path, state_origin); !saved) return failure(saved.error());
  }
  // Comes after the second save on purpose: if that save fails, the pending record stays behind
  // and the added driver can still be found.
  install_record::drop_pending_install(facilities, *state.install_id);
  // A needed reboot is answered as an error, but only once the point names the driver, so a
  // restore is possible in the meantime.
  if (installed->reboot_required) return std::unexpected(std::move(installed->reboot_error));
  // This is the name the tool printed, which may be set although nothing was added: an OEM3.INF
  // already in the store is answered but not recorded.
  payload.installed_oem_inf = installed->installed_oem_inf;
  return payload;
}

}  // namespace tovix::driver_helper::bind
