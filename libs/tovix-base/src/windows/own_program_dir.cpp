/*
 * Finds the folder of the running executable by asking Windows for its path, with a growing
 * buffer.
 */
#include <windows.h>

#include <string>

#include "tovix/base/program_dir.hpp"

namespace tovix {

Result<std::filesystem::path> program_dir() {
  std::wstring name(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return fail_os("program_dir_unknown", static_cast<int>(GetLastError()), "current_exe");
    // A path that was cut returns the full buffer size, so only a smaller length is complete: 260
    // of 260 means trying again with 520.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);  // cut: long paths can reach 32767 characters
  }
  const std::filesystem::path exe(name);
  if (!exe.has_parent_path()) return fail("program_dir_unknown", "current_exe has no parent");
  return exe.parent_path();
}

}  // namespace tovix
