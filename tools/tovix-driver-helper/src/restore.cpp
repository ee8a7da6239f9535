#include "restore.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "driver_store_tool.hpp"
#include "install_record.hpp"
#include "temp_drivers.hpp"
#include "text.hpp"
#include "tovix/base/ascii.hpp"
#include "usb_ids.hpp"

namespace tovix::driver_helper::commands {
namespace {

namespace fs = std::filesystem;
using recovery_state::SavedState;
using Failure = std::unexpected<HelperError>;

Failure failure(std::string code, std::string message, std::optional<nlohmann::json> details = std::nullopt) {
  return Failure(HelperError{std::move(code), std::move(message), std::move(details)});
}

std::optional<std::string> metadata_text(const SavedState& state, const char* key) {
  if (!state.recovery_metadata || !state.recovery_metadata->is_object()) return std::nullopt;
  const auto found = state.recovery_metadata->find(key);
  if (found == state.recovery_metadata->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A recovery point is only evidence of what was installed; the file sits in a folder the user can write, so
// the name is removed only when the live store lists it as one of the product's temporary drivers (its own marks,
// or the helper's record of what it installed).
std::expected<void, HelperError> check_form(const std::string& name) {
  if (is_published_name(name)) return {};
  return failure(
      "not_tovix",
      fmt::format("recorded driver `{}` is not a published driver name (oemNN.inf); nothing was removed", name));
}

// What the store holds under the point's recorded name, as far as this point goes.
enum class Held {
  ours,     // its driver, to remove
  gone,     // its driver, removed by an earlier restore that was ended before the point could say so
  retired,  // its driver was removed by other means (a cleanup); the name is free or another add's now
};

bool same_file_name(const std::optional<std::string>& listed, const std::optional<std::string>& inf_path) {
  if (!listed || !inf_path) return true;  // nothing to tell them apart by
  // The point's path is the INF's as the helper wrote it, with either separator.
  const auto slash = inf_path->find_last_of("/\\");
  return ascii::iequals(*listed, slash == std::string::npos ? *inf_path : inf_path->substr(slash + 1));
}

// A published name is given again once its package is gone, so the point's driver is told by the add's id that the
// point and the helper's record both keep; points and records of earlier versions have none, and go by the name and
// the INF the point installed.
std::expected<Held, HelperError> held_for(const SavedState& state, const std::string& name, Facilities& facilities) {
  if (auto form = check_form(name); !form) return std::unexpected(form.error());
  auto listed = enum_temp_drivers(facilities);
  if (!listed) return std::unexpected(std::move(listed.error()));
  const auto named = [&](const TempDriver& d) { return ascii::iequals(d.published_name, name); };
  const auto found = std::find_if(listed->begin(), listed->end(), named);
  const auto entry = install_record::entry_of(facilities, name);
  if (entry && entry->install_id) {
    if (entry->install_id != state.install_id) return Held::retired;
    if (found == listed->end()) return Held::gone;
  } else if (found == listed->end() && entry) {
    return Held::gone;
  } else if (found == listed->end() && state.install_id) {
    return Held::retired;  // the record forgot it when it was removed
  }
  if (found == listed->end() || !found->is_tovix) {
    return failure("not_tovix",
                   fmt::format("recorded driver {} is not a live Tovix temporary driver; nothing was removed", name));
  }
  // An add of an earlier version under this name: another interface's INF is another binding.
  if (entry && !entry->install_id && !same_file_name(entry->original_name, state.generated_inf_path)) {
    return failure("not_tovix",
                   fmt::format("recorded driver {} now belongs to another binding; nothing was removed", name));
  }
  return Held::ours;
}

// Every ".json" file of the state folder that loads, in the folder's order. A folder that cannot be opened, or whose
// reading stops, gives what was found so far; a file that does not load is left out.
template <typename Visit>
void for_each_point(const fs::path& dir, PathOrigin origin, Visit visit) {
  auto folder = open_folder(dir, Create::no, origin);
  for (const auto& name : folder ? folder_entries(*folder).names : std::vector<std::string>{}) {
    const fs::path path = dir / name;
    if (path.extension() != ".json") continue;
    auto state = recovery_state::load_state(path, origin);
    if (state) visit(*state, path);
  }
}

Result<void> clear_change(SavedState& state, const fs::path& path, PathOrigin origin) {
  state.installed_oem_inf.reset();
  return recovery_state::save_state(state, path, origin);
}

}  // namespace

std::optional<std::string> listing_time(const DateTime& t) {
  auto extended = iso8601_extended(t);  // "+002026-05-17T..."
  if (!extended || !extended->starts_with("+00")) return std::nullopt;
  return extended->substr(3);
}

RecoveryPoint recovery_point_from(const SavedState& state, const fs::path& file) {
  RecoveryPoint p;
  p.state_file = file.string();
  p.instance_id = state.instance_id;
  p.saved_at = listing_time(state.saved_at);
  p.original_service = state.original.current_service;
  p.original_inf = state.original.current_inf;
  p.installed_oem_inf = state.installed_oem_inf;
  p.has_change = state.installed_oem_inf.has_value();
  p.package_source = metadata_text(state, "packageSource");
  p.trace_id = metadata_text(state, "operationTraceId");
  p.hardware_id = metadata_text(state, "targetHardwareId");
  if (!p.hardware_id) {
    for (const auto& id : state.original.hardware_ids) {
      if (ascii::upper(id).find("VID_") != std::string::npos) {
        p.hardware_id = id;
        break;
      }
    }
  }
  p.device_name = metadata_text(state, "deviceName");
  return p;
}

std::expected<RestorePayload, HelperError> restore(const RestoreCommand& c, Facilities& facilities) {
  if (!c.dry_run && !facilities.elevation.is_elevated()) {
    return failure("not_elevated", "restore requires the helper to run as administrator");
  }
  auto loaded = recovery_state::load_state(c.state_file, PathOrigin::caller);
  if (!loaded) return std::unexpected(HelperError::from(loaded.error()));
  SavedState state = std::move(*loaded);
  RestorePayload payload{state.instance_id, std::nullopt, c.state_file, c.dry_run};
  if (!state.installed_oem_inf && !c.dry_run && install_record::is_pending(facilities, state.instance_id)) {
    // A bind ended after it began its install: what the store now holds of it is named here first, so that a
    // restore ended from here on is finished by the next.
    std::vector<install_record::SettledInstall> settled;
    auto listed = enum_temp_drivers(facilities, &settled);
    if (!listed) return std::unexpected(std::move(listed.error()));
    for (const auto& s : settled)
      if (s.instance_id == state.instance_id && (!s.install_id || s.install_id == state.install_id))
        state.installed_oem_inf = s.published_name;
    if (state.installed_oem_inf) {
      if (auto saved = recovery_state::save_state(state, c.state_file, PathOrigin::caller); !saved)
        return std::unexpected(HelperError::from(saved.error()));
    }
    install_record::drop_pending(facilities, state.instance_id);
  }
  if (!state.installed_oem_inf) return payload;
  const std::string name = *state.installed_oem_inf;
  // A dry run answers the recorded name and runs no tool; only the real run has a store to check it against. The
  // record needs no tool: a name it gives to another add would not be removed.
  if (c.dry_run) {
    const auto entry = install_record::entry_of(facilities, name);
    if (!entry || !entry->install_id || entry->install_id == state.install_id) payload.removed_oem_inf = name;
    return payload;
  }
  auto held = held_for(state, name, facilities);
  if (!held) return std::unexpected(held.error());
  if (*held == Held::retired) {
    // Nothing of this point is left in the store, and what holds the name now is another add's: the point is done,
    // and nothing was removed.
    if (auto saved = clear_change(state, c.state_file, PathOrigin::caller); !saved)
      return std::unexpected(HelperError::from(saved.error()));
    return payload;
  }
  if (*held == Held::gone) {
    // An earlier restore removed it and was ended before it could say so here: it is finished now.
    if (auto saved = clear_change(state, c.state_file, PathOrigin::caller); !saved)
      return std::unexpected(HelperError::from(saved.error()));
    install_record::forget(facilities, name);
    payload.removed_oem_inf = name;
    return payload;
  }
  auto run = delete_driver(facilities, name);
  if (!run) return std::unexpected(HelperError::from(run.error()));
  // No such package: another restore of this point removed it since the listing, which is what this one was for.
  if (run->exit_code != 0 && !says_no_such_package(run->exit_code)) {
    return failure(
        "pnputil_failed",
        fmt::format("pnputil /delete-driver {} exit {}; stderr={}", name, some_exit(run->exit_code),
                    trim_white(run->stderr_text)),
        nlohmann::json{{"exit_code", run->exit_code}, {"stderr", run->stderr_text}, {"stdout", run->stdout_text}});
  }
  // The record is the last to forget it: until then, a restore ended here is finished by the next.
  if (auto saved = clear_change(state, c.state_file, PathOrigin::caller); !saved)
    return std::unexpected(HelperError::from(saved.error()));
  install_record::forget(facilities, name);
  payload.removed_oem_inf = name;
  return payload;
}

void retire_points(const std::optional<std::string>& state_dir, std::string_view published_name) {
  auto dir = recovery_state::state_dir(state_dir);
  if (!dir) return;
  const PathOrigin origin = recovery_state::state_dir_origin(state_dir);
  for_each_point(*dir, origin, [&](SavedState& state, const fs::path& path) {
    if (!state.installed_oem_inf || !ascii::iequals(*state.installed_oem_inf, published_name)) return;
    // A point is never left naming a removed driver: its name would be given to the next add.
    (void)clear_change(state, path, origin);
  });
}

std::expected<RecoveryPointsPayload, HelperError> list_recovery_points(const std::optional<std::string>& state_dir) {
  auto dir = recovery_state::state_dir(state_dir);
  if (!dir) return std::unexpected(HelperError::from(dir.error()));
  RecoveryPointsPayload payload;
  const PathOrigin origin = recovery_state::state_dir_origin(state_dir);
  for_each_point(*dir, origin, [&](const SavedState& state, const fs::path& path) {
    payload.points.push_back(recovery_point_from(state, path));
  });
  // Newest first, undated last; points of one time (or none) keep the directory's order. (The directory
  // position breaks ties, rather than std::stable_sort, whose buffer clang reports as deprecated in libstdc++ 12.)
  std::vector<std::size_t> order(payload.points.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const RecoveryPoint& a = payload.points[i];
    const RecoveryPoint& b = payload.points[j];
    if (a.saved_at.has_value() != b.saved_at.has_value()) return a.saved_at.has_value();
    if (a.saved_at && *a.saved_at != *b.saved_at) return *a.saved_at > *b.saved_at;
    return i < j;
  });
  std::vector<RecoveryPoint> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(std::move(payload.points[i]));
  payload.points = std::move(sorted);
  return payload;
}

}  // namespace tovix::driver_helper::commands
