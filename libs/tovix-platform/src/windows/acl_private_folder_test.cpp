// The data folder on Windows: made, or found already there, it is kept for the user and the system alone.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/platform/private_folder.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;

// The access list in SDDL, "D:P(A;OICI;FA;;;S-1-5-…)(A;OICI;FA;;;SY)" for a folder of the user's alone.
std::wstring access_of(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return L"(unreadable)";
  wchar_t* text = nullptr;
  std::wstring sddl = L"(unconvertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// Wine takes the access list and keeps none: it shows one made from the file's unix mode, so the list itself is seen
// only on Windows. What Wine shows is that the folder is made with its parents and stays the user's to write in.
TEST(AclPrivateFolder, TheFolderIsMadeWithItsParentsAndStaysTheUsersToWriteIn) {
  tovix::testing::TempDir dir;
  const fs::path folder = dir / "made" / "com.wexlo.tovix";
  keep_folder_to_user(folder);
  ASSERT_TRUE(fs::is_directory(folder));
  keep_folder_to_user(folder);  // found there: kept so
  std::ofstream(folder / "log.txt") << "written";
  std::ifstream in(folder / "log.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "written");
  EXPECT_NE(access_of(folder), L"(unreadable)");
}

}  // namespace
}  // namespace tovix::platform
