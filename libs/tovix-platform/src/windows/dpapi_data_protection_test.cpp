// DPAPI as the program seals its secrets: a seal opens again in another process of the user's, and one that was
// changed or made for another use does not; the sealed credential file keeps its entries over a restart with
// nothing of them in the clear.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "run_again.hpp"
#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;

const UserKeyPlace kPlace{"com.wexlo.tovix", "data-protection-key", {}};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

constexpr const char* kSealedFileVariable = "TOVIX_TEST_SEALED_FILE";

// The next run: the file the first run sealed opens, and its entry is there.
[[maybe_unused]] const bool kSealedFileRunRan = [] {
  const auto file = tovix::testing::started_again_with(kSealedFileVariable);
  if (!file) return false;
  auto store = make_sealed_file_credential_store(path_from_text(*file), make_user_data_protection(nullptr, kPlace));
  auto read = store->read("com.wexlo.tovix", "install_id");
  std::_Exit(read && *read == std::optional<std::string>("id-1") ? 0 : 2);
}();

TEST(DpapiDataProtection, ASealOpensForItsOwnUseOnlyAndNotOnceChanged) {
  auto protection = make_user_data_protection(nullptr, kPlace);
  auto sealed = protection->protect(bytes_of("the phone's secret"));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(text_of(*sealed).find("the phone's secret"), std::string::npos);
  EXPECT_EQ(text_of(protection->unprotect(*sealed).value()), "the phone's secret");

  auto for_another_use = make_user_data_protection(nullptr, UserKeyPlace{"com.wexlo.tovix", "another-key", {}});
  EXPECT_EQ(for_another_use->unprotect(*sealed).error().code, kDataProtectionInvalid);
  Bytes changed = *sealed;
  changed[changed.size() / 2] ^= 0x01;
  EXPECT_EQ(protection->unprotect(changed).error().code, kDataProtectionInvalid);
  EXPECT_EQ(protection->unprotect(Bytes{}).error().code, kDataProtectionInvalid);
}

TEST(DpapiDataProtection, TheSealedCredentialFileKeepsItsEntriesOverARestartWithNothingInTheClear) {
  tovix::testing::TempDir dir;
  const fs::path file = dir / "credentials" / "cloud-session.sealed";
  {
    auto store = make_sealed_file_credential_store(file, make_user_data_protection(nullptr, kPlace));
    EXPECT_EQ(store->read("com.wexlo.tovix", "install_id").value(), std::nullopt);
    ASSERT_TRUE(store->write("com.wexlo.tovix", "install_id", "id-1"));
    ASSERT_TRUE(store->write("com.wexlo.tovix", "user", R"({"token":"tok-secret-1"})"));
  }
  EXPECT_EQ(tovix::testing::run_again(kSealedFileVariable, path_text(file)), 0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream sealed;
  sealed << in.rdbuf();
  for (const char* clear : {"tok-secret-1", "install_id", "id-1", "com.wexlo.tovix"})
    EXPECT_EQ(sealed.str().find(clear), std::string::npos) << clear;
}

}  // namespace
}  // namespace tovix::platform
