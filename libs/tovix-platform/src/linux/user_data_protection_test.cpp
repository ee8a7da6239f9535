// The user's data protection: sealing round trips, tampering is caught, and the key is found where the last run
// left it (the keyring, or the 0600 key file when no keyring answers).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include "tovix/platform/data_protection.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;
using Mode = FakeCredentialStore::Mode;

using ::tovix::testing::TempDir;

std::shared_ptr<FakeCredentialStore> keyring(Mode mode) {
  auto store = std::make_shared<FakeCredentialStore>();
  store->set_mode(mode);
  return store;
}

UserKeyPlace place(const fs::path& dir) {
  return {"com.wexlo.tovix", "data-key", dir / "keys" / "data-protection.key"};
}

const std::string kSecret = "3f2c9a4e1b7d4c2e9a610d5e8b7f6a21";

TEST(UserDataProtection, SealsSoThatOnlyItsKeyOpensAndAnyChangeIsCaught) {
  TempDir dir;
  auto protection = make_user_data_protection(keyring(Mode::working), place(dir.path()));
  auto sealed = protection->protect(as_bytes(kSecret));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->size(), 1 + 12 + kSecret.size() + 16);
  EXPECT_EQ(std::search(sealed->begin(), sealed->end(), kSecret.begin(), kSecret.end()), sealed->end());
  EXPECT_NE(*protection->protect(as_bytes(kSecret)), *sealed) << "a fresh nonce each time";
  auto opened = protection->unprotect(*sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), kSecret);

  for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{20}, sealed->size() - 1}) {
    Bytes changed = *sealed;
    changed[at] ^= 1;
    auto refused = protection->unprotect(changed);
    ASSERT_FALSE(refused) << at;
    EXPECT_EQ(refused.error().code, kDataProtectionInvalid);
  }
  EXPECT_FALSE(protection->unprotect(Bytes(10, 1)));
  // Another user's key (another keyring) cannot open it.
  TempDir elsewhere;
  EXPECT_FALSE(make_user_data_protection(keyring(Mode::working), place(elsewhere.path()))->unprotect(*sealed));
}

TEST(UserDataProtection, TheKeyLivesInTheKeyringWhenOneAnswers) {
  TempDir dir;
  auto store = keyring(Mode::working);
  auto sealed = make_user_data_protection(store, place(dir.path()))->protect(as_bytes(kSecret)).value();
  const auto key = store->entry("com.wexlo.tovix", "data-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  // The key file holds only the note that the keyring has the key, never the key.
  std::ifstream note(place(dir.path()).key_file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "keyring\n");
  EXPECT_TRUE(make_user_data_protection(store, place(dir.path()))->unprotect(sealed));
}

TEST(UserDataProtection, WithoutAKeyringTheKeyGoesToAFileOnlyTheUserCanRead) {
  TempDir dir;
  for (Mode mode : {Mode::unreachable, Mode::failing}) {
    fs::remove_all(dir.path() / "keys");
    auto sealed = make_user_data_protection(keyring(mode), place(dir.path()))->protect(as_bytes(kSecret)).value();
    struct stat info {};
    ASSERT_EQ(::stat(place(dir.path()).key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(place(dir.path()).key_file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The next run opens it, also once a keyring answers (the file's key is taken, not a new one).
    EXPECT_TRUE(make_user_data_protection(keyring(mode), place(dir.path()))->unprotect(sealed));
    EXPECT_TRUE(make_user_data_protection(keyring(Mode::working), place(dir.path()))->unprotect(sealed));
  }
}

TEST(UserDataProtection, NoKeyAnywhereIsAnErrorNotAWeakSeal) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  const UserKeyPlace nowhere{"com.wexlo.tovix", "data-key", dir.path() / "plain-file" / "data-protection.key"};
  auto sealed = make_user_data_protection(keyring(Mode::unreachable), nowhere)->protect(as_bytes(kSecret));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().code, kDataProtectionUnavailable);
}

// The keyring answers in one run, does not answer in the next, answers again in the third; a phone pairs in each.
TEST(UserDataProtection, ALateKeyringNeverCostsASecret) {
  TempDir dir;
  auto store = keyring(Mode::working);
  const auto pair = [&](const std::string& secret) {
    return make_user_data_protection(store, place(dir.path()))->protect(as_bytes(secret));
  };
  const auto opens = [&](const Bytes& sealed, const std::string& secret) {
    auto plain = make_user_data_protection(store, place(dir.path()))->unprotect(sealed);
    return plain && std::string(plain->begin(), plain->end()) == secret;
  };
  const auto first = pair(kSecret).value();

  store->set_mode(Mode::unreachable);
  auto second = pair("second-run-secret");
  ASSERT_FALSE(second) << "a keyring that does not answer is no keyring without a key";
  EXPECT_EQ(second.error().code, kDataProtectionUnavailable);
  auto unopened = make_user_data_protection(store, place(dir.path()))->unprotect(first);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().code, kDataProtectionUnavailable) << "not taken for a value sealed for someone else";

  store->set_mode(Mode::working);
  EXPECT_TRUE(opens(first, kSecret));
  const auto third = pair("third-run-secret").value();
  EXPECT_TRUE(opens(third, "third-run-secret"));
}

// A run of an earlier version made a key file while the keyring was slow and sealed a pairing with it: both keys
// are tried, so neither run's secret is lost.
TEST(UserDataProtection, UnsealingTriesEveryKeyHeld) {
  TempDir dir;
  auto store = keyring(Mode::working);
  const auto by_keyring = make_user_data_protection(store, place(dir.path()))->protect(as_bytes(kSecret)).value();
  fs::remove(place(dir.path()).key_file);
  store->set_mode(Mode::unreachable);
  const auto by_file = make_user_data_protection(store, place(dir.path()))->protect(as_bytes(kSecret)).value();
  store->set_mode(Mode::working);
  auto protection = make_user_data_protection(store, place(dir.path()));
  EXPECT_TRUE(protection->unprotect(by_keyring));
  EXPECT_TRUE(protection->unprotect(by_file));
}

// A crash between creating the key file and writing it (or a power loss before it reached the disk) leaves it empty
// or short: that counts as no key file, and the next pairing is saved.
TEST(UserDataProtection, AnEmptyOrShortKeyFileCountsAsNone) {
  TempDir dir;
  for (const std::string cut : {"", "3f2c9a"}) {
    fs::create_directories(place(dir.path()).key_file.parent_path());
    std::ofstream(place(dir.path()).key_file, std::ios::trunc) << cut;
    auto sealed = make_user_data_protection(keyring(Mode::unreachable), place(dir.path()))->protect(as_bytes(kSecret));
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(make_user_data_protection(keyring(Mode::unreachable), place(dir.path()))->unprotect(*sealed));
  }
}

// Run by with_keyring.sh inside a private D-Bus session with a fresh GNOME Keyring.
TEST(UserDataProtection, KeepsItsKeyInARealKeyring) {
  if (std::getenv("TOVIX_REAL_KEYRING") == nullptr) GTEST_SKIP() << "needs the private keyring of with_keyring.sh";
  TempDir dir;
  std::shared_ptr<CredentialStore> store = make_secret_service_credential_store();
  auto sealed = make_user_data_protection(store, place(dir.path()))->protect(as_bytes(kSecret));
  ASSERT_TRUE(sealed) << sealed.error();
  std::ifstream note(place(dir.path()).key_file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(note), {}), "keyring\n")
      << "the key itself stays in the keyring";
  auto opened = make_user_data_protection(make_secret_service_credential_store(), place(dir.path()))->unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(std::string(opened->begin(), opened->end()), kSecret);
}

}  // namespace
}  // namespace tovix::platform
