#pragma once
// Where the desktop program keeps its files: the roaming application-data folder named after the identifier (logs,
// diagnostics), and the move of the driver journal from the folder that earlier versions used.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tovix/base/error.hpp"

namespace tovix_lib {

inline constexpr const char* kAppIdentifier = "com.wexlo.tovix";

// Reads one environment variable; empty optional when unset. Injected so that tests choose the environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_env();

// The roaming application-data root: APPDATA when set; otherwise the folder the system names (Windows' known folder,
// the XDG data folder on Linux: XDG_DATA_HOME when absolute, else HOME/.local/share). Empty when none is known.
std::optional<std::filesystem::path> roaming_data_root(const EnvLookup& env);

// The local (non-roaming) application-data root: LOCALAPPDATA when set and not empty, else the system's folder as
// above. Caches live here.
std::optional<std::filesystem::path> local_data_root(const EnvLookup& env);

// The root joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env);

std::filesystem::path log_dir(const std::filesystem::path& app_data);

// The lock the programs of one installation share while they read, or else draw and store, the installation id:
// held while the guard lives. A folder of its own ("installation") in the data folder, since the stores written
// under that lock lock their own folders. Error codes of tovix::store::FolderLock.
tovix::Result<std::shared_ptr<void>> lock_installation(const std::filesystem::path& app_data);

// Makes the application-data folder (with its missing parents) readable by its owner alone, and an existing one
// of ours too: logs, keys and stores lie in it from the first run on. Never fails: what cannot be done is left, and
// the folder's users report their own failures.
void make_app_data_private(const std::filesystem::path& app_data);

// The application-data folder (or the temporary folder when there is none) joined with "diagnostics".
std::filesystem::path journal_dir(const std::optional<std::filesystem::path>& app_data);

// Where earlier versions kept the journal: the first of LOCALAPPDATA, APPDATA, HOME that is set (else the
// temporary folder), joined with "Tovix" and "diagnostics".
std::filesystem::path earlier_journal_dir(const EnvLookup& env);

// Copies "driver-events.jsonl" and the "export-*.json" files from the earlier folder into the journal folder,
// each only when the journal folder has no file of that name. Never fails: whatever cannot be done is skipped.
void adopt_earlier_journal(const std::filesystem::path& earlier, const std::filesystem::path& journal);

}  // namespace tovix_lib
