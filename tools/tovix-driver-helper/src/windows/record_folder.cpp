// The record folder on Windows: owned by the Administrators group, which is what an elevated token makes, and
// written by no account but the owner, the Administrators and the system.

#include "record_folder.hpp"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "tovix/base/win32_text.hpp"
#include "win32_security.hpp"

namespace tovix::driver_helper::record_folder {
namespace {

namespace fs = std::filesystem;

// Any right by which an account could change what the record says.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool written_only_by(PACL dacl, const std::wstring& owner) {
  if (!dacl) return false;  // no list: everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    const std::wstring who = win32_security::sid_text(const_cast<DWORD*>(&allowed->SidStart));
    if (who != owner && who != win32_security::kAdministrators && who != win32_security::kLocalSystem) return false;
  }
  return true;
}

}  // namespace

std::string elevated_owner() { return win32::utf8(win32_security::kAdministrators); }

std::string owner_of(const fs::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const std::wstring owner = win32_security::owner_of(handle);
  CloseHandle(handle);
  return win32::utf8(owner);
}

bool owned_by(const fs::path& path, const std::string& owner, bool must_exist) {
  HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return !must_exist && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
  }
  bool believed = false;
  BY_HANDLE_FILE_INFORMATION info{};
  PSID owner_sid = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_sid,
                      nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
    const std::wstring wanted = win32::wide(owner);
    believed = win32_security::sid_text(owner_sid) == wanted && written_only_by(dacl, wanted);
  }
  if (descriptor) LocalFree(descriptor);
  CloseHandle(handle);
  return believed;
}

std::error_code make(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return {};
  // The folders above it keep what they inherit: Tovix in the program data folder also holds the desktop's shared
  // driver cache, which the desktop writes without elevation.
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    fs::create_directories(parent, ec);
    if (ec) return ec;
  }
  // The system and the Administrators (and a process that is not elevated, its own user, the owner then) may
  // change it; everyone else may only read it. Not inherited from the program data folder, whose users may add
  // files.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring own = win32_security::this_process_elevated()
                               ? std::wstring()
                               : L"(A;OICI;FA;;;" + win32_security::this_user() + L")";
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" + own + L"(A;OICI;0x1200a9;;;BU)";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const bool made = CreateDirectoryW(dir.c_str(), &attributes) || GetLastError() == ERROR_ALREADY_EXISTS;
  const DWORD error = made ? 0 : GetLastError();
  LocalFree(descriptor);
  if (!made) return {static_cast<int>(error), std::system_category()};
  return {};
}

}  // namespace tovix::driver_helper::record_folder
