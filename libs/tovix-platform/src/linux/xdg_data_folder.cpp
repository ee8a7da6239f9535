#include "tovix/platform/user_folders.hpp"

namespace tovix::platform {

// XDG keeps one data folder, local and roaming alike.
std::optional<std::filesystem::path> system_data_folder(DataFolder, const EnvironmentLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg);
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace tovix::platform
