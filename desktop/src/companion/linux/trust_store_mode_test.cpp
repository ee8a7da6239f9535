// The trust file's mode on Linux: the user's alone, as every file of the data folder. On Windows the file takes the
// data folder's access list instead, which only Windows itself keeps.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "companion/testing/link.hpp"
#include "companion/trust_store.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix_lib::cursor_link {
namespace {

TEST(TrustStore, TheFileIsReadableByTheUserAlone) {
  tovix_lib::testing::TempDir dir;
  auto keyring = std::make_shared<tovix::platform::FakeCredentialStore>();
  keyring->set_mode(tovix::platform::FakeCredentialStore::Mode::unreachable);
  const TrustStorePlace place{dir.path(), tovix::platform::make_user_data_protection(
                                              keyring, {"com.wexlo.tovix", "k", dir.path() / "data-protection.key"})};
  ASSERT_TRUE(save_trust_store(place, TrustedDevice{"pixel-8-4a1f", "3f2c9a4e1b7d4c2e9a610d5e8b7f6a21", "Pixel 8",
                                                    "0.1.0", "2026-12-14T13:40:05.500000000Z"}));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / kTrustFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
}

}  // namespace
}  // namespace tovix_lib::cursor_link
