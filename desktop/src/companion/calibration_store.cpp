#include "companion/calibration_store.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>
#include <tuple>

#include "command/app_paths.hpp"
#include "command/command_args.hpp"
#include "companion/link_state.hpp"
#include "companion/trust_store.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::calibration_store {

namespace {

using cursor_link::error_text;
namespace fs = std::filesystem;

template <class S>
Loaded<S> load_store(const fs::path& file) {
  auto text = tovix::store::read_whole_file(file);
  if (!text) return {S{}, text.error().code != "not_found"};
  auto store = tovix::json::from_text<S>(*text);
  if (!store) return {S{}, true};
  return {std::move(*store), false};
}

// The folder's lock, held across each read-change-write of a store, so that two commands changing one file (in this
// process or in a second program on the same folder) never lose either change, and every write replaces the file
// whole through a temporary file.
tovix::Result<tovix::store::FolderLock> lock_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tovix::fail("calibration_dir_failed", ec.message());
  auto lock = tovix::store::FolderLock::acquire(dir);
  if (!lock) return tovix::fail("calibration_write_failed", lock.error().message);
  return lock;
}

template <class S>
tovix::Result<void> write_store(const tovix::store::FolderLock& held, std::string_view name, const S& store) {
  // The writer cannot fail, so "calibration_encode" never arises here.
  if (auto written = tovix::store::replace_file(held, held.folder() / name,
                                                tovix::json::to_text(store, tovix::json::Style::pretty));
      !written)
    return tovix::fail("calibration_write_failed", written.error().message);
  return {};
}

template <class S>
tovix::Result<void> save_store(const fs::path& dir, std::string_view name, const S& store) {
  auto held = lock_folder(dir);
  if (!held) return std::unexpected(held.error());
  return write_store(*held, name, store);
}

// A changing command goes on from an empty store when the file is unreadable; the old file is moved aside first,
// so that the records it may still hold are not overwritten. Under the lock a file is never seen half-written, so
// only a file that is really damaged is set aside.
void set_aside(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return;
  const fs::path aside = file.string() + ".unreadable-" + tovix::utc_compact_stamp(tovix::system_clock().wall_now());
  fs::rename(file, aside, ec);
}

// Reads the store under the folder's lock, lets `change` change it, and writes it when `change` says so.
template <class S, class Change>
tovix::Result<void> change_store(const fs::path& dir, std::string_view name, Change change) {
  auto held = lock_folder(dir);
  if (!held) return std::unexpected(held.error());
  auto loaded = load_store<S>(dir / name);
  if (!change(loaded.store)) return {};
  if (loaded.unreadable) set_aside(dir / name);
  return write_store(*held, name, loaded.store);
}

void resolve_value(tovix::shell::Invocation& call, const std::map<std::string, nlohmann::json>& map,
                   const std::string& key) {
  const auto found = map.find(key);
  call.reply.resolve(found == map.end() ? std::string("null") : tovix::json::to_text(found->second));
}

void resolve_saved(tovix::shell::Invocation& call, const tovix::Result<void>& saved) {
  if (!saved) return (void)call.reply.reject_text(error_text(saved.error()));
  call.reply.resolve("null");
}

// The data folder; when it is unknown the call is rejected and none is answered.
std::optional<fs::path> folder_or_reject(tovix::shell::Invocation& call) {
  auto dir = app_data_dir();
  if (!dir) {
    call.reply.reject_text(error_text(dir.error()));
    return std::nullopt;
  }
  return *dir;
}

// The call's arguments and then the data folder, as (folder, arguments...); when either is missing the call is
// rejected and none is answered.
template <class... Specs>
auto folder_and_args(tovix::shell::Invocation& call, Specs... specs)
    -> std::optional<decltype(std::tuple_cat(std::tuple<fs::path>(), *read_args(call, specs...)))> {
  auto args = read_args(call, specs...);
  if (!args) return std::nullopt;
  auto dir = folder_or_reject(call);
  if (!dir) return std::nullopt;
  return std::tuple_cat(std::tuple<fs::path>(std::move(*dir)), std::move(*args));
}

// Answers the entry named by the argument `key` in the map `load` reads from the data folder, null when there is
// none.
template <class Load>
void resolve_entry(tovix::shell::Invocation& call, std::string_view key, Load load) {
  auto args = folder_and_args(call, Arg<std::string>{key});
  if (!args) return;
  const auto& [dir, name] = *args;
  resolve_value(call, load(dir), name);
}

// A signed 64-bit decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  const std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes "-" but not "+"
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

tovix::Result<fs::path> app_data_dir() {
  auto dir = tovix_lib::app_data_dir(process_env());
  if (!dir) return tovix::fail("calibration_no_app_data_dir", "no roaming application data folder is known");
  return *dir;
}

Loaded<Store> load_device_store(const fs::path& dir) { return load_store<Store>(dir / kDeviceStoreFile); }
Loaded<SelectionStore> load_selection_store(const fs::path& dir) {
  return load_store<SelectionStore>(dir / kSelectionStoreFile);
}
tovix::Result<void> save_device_store(const fs::path& dir, const Store& store) {
  return save_store(dir, kDeviceStoreFile, store);
}
tovix::Result<void> save_selection_store(const fs::path& dir, const SelectionStore& store) {
  return save_store(dir, kSelectionStoreFile, store);
}

std::vector<std::int64_t> allowed_rotations(const nlohmann::json& record) {
  std::vector<std::int64_t> rotations;
  if (!record.is_object()) return rotations;
  if (const auto required = record.find("requiredRotations"); required != record.end() && required->is_array()) {
    for (const auto& element : *required) {
      if (element.is_number_unsigned() && element.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        continue;
      if (element.is_number_integer()) rotations.push_back(element.get<std::int64_t>());
    }
    if (!rotations.empty()) return rotations;
  }
  if (const auto by_rotation = record.find("orientationByRotation");
      by_rotation != record.end() && by_rotation->is_object()) {
    for (const auto& [key, _] : by_rotation->items())
      if (const auto rotation = decimal_integer(key)) rotations.push_back(*rotation);
  }
  return rotations;
}

void calibration_get(tovix::shell::Invocation call) {
  resolve_entry(call, "deviceKey", [](const fs::path& dir) { return load_device_store(dir).store.devices; });
}

void calibration_save(tovix::shell::Invocation call) {
  auto args = folder_and_args(call, Arg<std::string>{"deviceKey"}, Arg<nlohmann::json>{"payload"});
  if (!args) return;
  auto& [dir, device_key, payload] = *args;
  resolve_saved(call, change_store<Store>(dir, kDeviceStoreFile, [&](Store& store) {
                  store.devices[device_key] = std::move(payload);
                  return true;
                }));
}

void calibration_list(tovix::shell::Invocation call) {
  const auto dir = folder_or_reject(call);
  if (!dir) return;
  call.reply.resolve(tovix::json::to_text(load_device_store(*dir).store.devices));
}

void calibration_delete(tovix::shell::Invocation call) {
  auto args = folder_and_args(call, Arg<std::string>{"deviceKey"});
  if (!args) return;
  const auto& [dir, device_key] = *args;
  resolve_saved(call, change_store<Store>(dir, kDeviceStoreFile,
                                          [&](Store& store) { return store.devices.erase(device_key) != 0; }));
}

void profile_calibration_get(tovix::shell::Invocation call) {
  resolve_entry(call, "profileId", [](const fs::path& dir) { return load_selection_store(dir).store.profiles; });
}

void profile_calibration_select(tovix::shell::Invocation call) {
  auto args = folder_and_args(call, Arg<std::string>{"profileId"}, Arg<std::string>{"deviceKey"});
  if (!args) return;
  const auto& [dir, profile_id, device_key] = *args;
  const auto devices = load_device_store(dir).store.devices;
  const auto record = devices.find(device_key);
  if (record == devices.end()) return (void)call.reply.reject_text("calibration_device_missing");

  const auto rotations = allowed_rotations(record->second);
  nlohmann::json selection = {{"allowedManualRotations", rotations},
                              {"manualRotation", rotations.empty() ? 0 : rotations.front()},
                              {"mode", "autoWhenAppConnected"},
                              {"selectedAt", cursor_link::utc_now_rfc3339(tovix::system_clock())},
                              {"selectedDeviceKey", device_key}};
  std::string answer = tovix::json::to_text(selection);

  auto saved = change_store<SelectionStore>(dir, kSelectionStoreFile, [&](SelectionStore& store) {
    store.profiles[profile_id] = std::move(selection);
    return true;
  });
  if (!saved) return (void)call.reply.reject_text(error_text(saved.error()));
  call.reply.resolve(std::move(answer));
}

void profile_calibration_set_manual_rotation(tovix::shell::Invocation call) {
  auto args = folder_and_args(call, Arg<std::string>{"profileId"}, Arg<std::int64_t>{"rotation"});
  if (!args) return;
  const auto& [dir, profile_id, rotation] = *args;
  resolve_saved(call, change_store<SelectionStore>(dir, kSelectionStoreFile, [&](SelectionStore& store) {
                  const auto selection = store.profiles.find(profile_id);
                  if (selection == store.profiles.end() || !selection->second.is_object()) return false;
                  selection->second["manualRotation"] = rotation;
                  return true;
                }));
}

}  // namespace tovix_lib::calibration_store
