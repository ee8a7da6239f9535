#pragma once
// The user's data folders as the system itself names them, for a program whose environment does not (APPDATA and
// LOCALAPPDATA unset, as a launcher that clears the environment leaves them).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovix::platform {

// roaming: what follows the user from machine to machine (settings, credentials' file); local: this machine's
// (caches).
enum class DataFolder { roaming, local };

// Reads one environment variable; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// On Windows the known folders RoamingAppData and LocalAppData (SHGetKnownFolderPath), whatever the environment
// says; on Linux XDG_DATA_HOME when absolute, else HOME/.local/share, for both. None when the system names none.
std::optional<std::filesystem::path> system_data_folder(DataFolder which, const EnvironmentLookup& env);

}  // namespace tovix::platform
