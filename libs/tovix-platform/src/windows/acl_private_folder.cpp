/*
 * Makes a folder whose access list admits just the user and the system, or puts that list on a
 * folder already there if the user owns it. The owner check and the change go through one open
 * handle, so both concern the same folder. Nothing is returned, so a caller is not told when a
 * step fails.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "tovix/platform/private_folder.hpp"
#include "windows/owned_handle.hpp"
#include "windows/user_sid.hpp"

namespace tovix::platform {

namespace {

// The user and the system, full control, for the folder and everything below it.
std::wstring private_access(const std::wstring& user) { return L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)"; }

}  // namespace

void keep_folder_to_user(const std::filesystem::path& folder) {
  std::error_code ec;
  // Only the parents: the folder itself has to be made below, with the descriptor in place from
  // the start.
  std::filesystem::create_directories(folder.parent_path(), ec);
  const auto user = win32::own_user();
  const std::wstring user_text = win32::sid_text(user);
  if (user_text.empty()) return;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(private_access(user_text).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return;
  // These attributes count only for a new folder. For an existing one the creation fails and
  // leaves its list alone, hence the second step below.
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  (void)CreateDirectoryW(folder.c_str(), &attributes);  // made so, never open to others for a moment
  // The folder itself, never what a link or junction in its place points to.
  win32::OwnedHandle opened(CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Will point into `current`, so it is not freed by itself.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR current = nullptr;
  if (opened && GetSecurityInfo(opened.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                nullptr, &current) == ERROR_SUCCESS) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL access = nullptr;
    // A folder owned by anyone else is left as it is. A SID varies in length, so GetLengthSid
    // gives the end of the copy.
    if (win32::same_user(user, std::vector<std::uint8_t>(static_cast<std::uint8_t*>(owner),
                                                         static_cast<std::uint8_t*>(owner) + GetLengthSid(owner))) &&
        GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted))
      (void)SetSecurityInfo(opened.get(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, access,
                            nullptr);
  }
  if (current != nullptr) LocalFree(current);
  // Freed last, because `access` points into it.
  LocalFree(descriptor);
}

}  // namespace tovix::platform
