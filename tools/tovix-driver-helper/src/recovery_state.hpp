#pragma once
// Recovery points: the file bind writes before it touches the driver store, so that restore can undo the binding
// and the recovery-point list can show what is undoable.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "device_interface.hpp"
#include "safe_file.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix::driver_helper::recovery_state {

namespace detail {
// "saved_at": any ISO 8601 date-time with offset is read; the signed six-digit-year form is written.
json::Status read_saved_at(const json::Value& v, const json::ReadContext& c, DateTime& out);
void write_saved_at(json::Writer& w, const DateTime& t);
}  // namespace detail

struct SavedState {
  std::uint32_t schema_version = 1;
  DateTime saved_at;
  std::string instance_id;
  DeviceInterface original;
  std::optional<std::string> installed_oem_inf;
  std::optional<std::string> generated_inf_path;
  std::optional<nlohmann::json> recovery_metadata;  // any JSON value; left out of the file when none
  // Which add this point made: drawn by bind before the store is touched and kept with the add in the helper's
  // record, since the published name alone is given again once its package is gone. Left out when none (points of
  // earlier versions and dry runs).
  std::optional<std::string> install_id;

  bool operator==(const SavedState&) const = default;
  static auto json_record() {
    using S = SavedState;
    return json::record(
        "SavedState", json::field("schema_version", &S::schema_version),
        json::field("saved_at", &S::saved_at).read_with(&detail::read_saved_at).write_with(&detail::write_saved_at),
        json::field("instance_id", &S::instance_id), json::field("original", &S::original),
        json::field("installed_oem_inf", &S::installed_oem_inf),
        json::field("generated_inf_path", &S::generated_inf_path),
        json::field("recovery_metadata", &S::recovery_metadata).omit_if_none(),
        json::field("install_id", &S::install_id).omit_if_none());
  }
};

// Where a Linux user's data lives when the Windows folder variables are not set: XDG_DATA_HOME, else
// HOME/.local/share; none when neither is set.
std::optional<std::filesystem::path> user_data_home();

// Tovix/driver-helper under LOCALAPPDATA, else APPDATA, else the XDG data home; created when missing.
// Errors "no_appdata", "state_io".
Result<std::filesystem::path> state_dir();

// The folder the caller named, else the default one. An elevated run has root's environment, not the desktop
// user's, so the desktop names the user's folder; since the helper then writes and purges it as root, it must be
// absolute, lexically plain, end in Tovix/driver-helper, pass through no link and belong to the user who asked (a
// link could lead the purge into a folder of the system's). Errors those of state_dir(), and "state_dir_refused".
Result<std::filesystem::path> state_dir(const std::optional<std::string>& named);

// Whose the state folder is: the caller's when named, else the helper's own.
inline PathOrigin state_dir_origin(const std::optional<std::string>& named) {
  return named ? PathOrigin::caller : PathOrigin::own;
}

// Errors "state_missing" (cannot be read as UTF-8 text) and "state_decode" (not a SavedState).
Result<SavedState> load_state(const std::filesystem::path& path, PathOrigin origin = PathOrigin::caller);

// Creates missing parent folders and replaces the file; a link at the path is not followed.
// Errors "state_io", "state_encode".
Result<void> save_state(const SavedState& state, const std::filesystem::path& path,
                        PathOrigin origin = PathOrigin::caller);

// Removes the state folder with everything in it; true when it is gone (or was never there).
bool remove_state_dir(const std::filesystem::path& dir, PathOrigin origin);

// The file form: pretty JSON, two-space indentation, no line feed at the end.
Result<std::string> encode_state(const SavedState& state);

}  // namespace tovix::driver_helper::recovery_state
