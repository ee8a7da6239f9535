// Test support (testing/others_write.hpp) on Windows, built into the tests with them.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "others_write.hpp"
#include "record_folder.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::driver_helper::testing {

void let_others_write(const std::filesystem::path& path, bool allowed) {
  // The owner and the system keep full access; Everyone may write, or only read.
  const std::wstring owner = win32::wide(record_folder::owner_of(path));
  ASSERT_FALSE(owner.empty()) << path;
  const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;" + owner + L")" +
                            (allowed ? L"(A;;FA;;;WD)" : L"(A;;0x1200a9;;;WD)");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr);
  LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << path;
}

}  // namespace tovix::driver_helper::testing
