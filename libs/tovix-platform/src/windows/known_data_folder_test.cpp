// The known folders name the user's data folders whatever the environment says: a program whose APPDATA and
// LOCALAPPDATA are unset, or name elsewhere, finds the same two folders of the user's profile.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "run_again.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/platform/user_folders.hpp"

namespace tovix::platform {
namespace {

constexpr const char* kDecoyVariable = "TOVIX_TEST_FOLDERS_WITH_DECOYS";

std::string folder_text(DataFolder which) {
  auto folder = system_data_folder(which, [](const std::string&) { return std::nullopt; });
  return folder ? path_text(*folder) : "(none)";
}

// With both variables naming another folder, the folders are the ones the first run found.
[[maybe_unused]] const bool kDecoyRunRan = [] {
  const auto expected = tovix::testing::started_again_with(kDecoyVariable);
  if (!expected) return false;
  SetEnvironmentVariableW(L"APPDATA", L"C:\\decoy\\roaming");
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\decoy\\local");
  std::_Exit(folder_text(DataFolder::roaming) + "|" + folder_text(DataFolder::local) == *expected ? 0 : 2);
}();

TEST(KnownDataFolder, NamesTheProfilesTwoFoldersWhateverTheEnvironmentSays) {
  // The tests' environment has neither variable.
  ASSERT_EQ(GetEnvironmentVariableW(L"APPDATA", nullptr, 0), 0u);
  for (const auto which : {DataFolder::roaming, DataFolder::local}) {
    const std::filesystem::path folder = path_from_text(folder_text(which));
    EXPECT_TRUE(folder.is_absolute()) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  }
  EXPECT_NE(folder_text(DataFolder::roaming), folder_text(DataFolder::local));
  EXPECT_EQ(tovix::testing::run_again(kDecoyVariable,
                                      folder_text(DataFolder::roaming) + "|" + folder_text(DataFolder::local)),
            0);
}

}  // namespace
}  // namespace tovix::platform
