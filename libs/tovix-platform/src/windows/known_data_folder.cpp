#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "tovix/platform/user_folders.hpp"

namespace tovix::platform {

// KF_FLAG_DONT_VERIFY: a folder redirected to a share that is offline is still named, as the environment would.
std::optional<std::filesystem::path> system_data_folder(DataFolder which, const EnvironmentLookup&) {
  const KNOWNFOLDERID& id = which == DataFolder::roaming ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  wchar_t* path = nullptr;
  const HRESULT got = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(got) && path != nullptr && path[0] != L'\0') folder = std::filesystem::path(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace tovix::platform
