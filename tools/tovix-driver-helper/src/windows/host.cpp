#include "host.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "tovix/base/win32_text.hpp"

namespace tovix::driver_helper::host {

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win32::utf8(wide[i]));
  LocalFree(wide);
  return args;
}

void prepare_standard_streams() {
  // The C runtime's text mode would turn each line feed into a carriage return and a line feed.
  (void)_setmode(kStandardOutput, _O_BINARY);
  (void)_setmode(kStandardError, _O_BINARY);
}

std::filesystem::path default_driver_store_tool() {
  // By its full path in the system folder, so no folder on the search path can stand in for it.
  std::wstring folder(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n == 0 || n >= folder.size()) return {};
  folder.resize(n);
  return std::filesystem::path(folder) / L"pnputil.exe";
}

std::filesystem::path default_record_dir() {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) {
    CoTaskMemFree(path);
    return {};
  }
  std::filesystem::path dir = std::filesystem::path(path) / L"Tovix" / L"driver-helper";
  CoTaskMemFree(path);
  return dir;
}

std::unique_ptr<platform::DeviceNodeSource> device_nodes() { return platform::make_system_device_node_source(); }

}  // namespace tovix::driver_helper::host
