// The cloud client over a real GNOME Keyring that changes under it (tests/with_changing_keyring.sh): locked with no
// way to unlock it, ended and started again by hand, ended and started again by the bus. The stored installation
// id and sign-in are never replaced nor lost, a write that cannot be made is told, and what a run writes is where
// the next start reads.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tovix/base/log.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/testing/keyring_client.hpp"
#include "tovix/platform/credential_store.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix::api {
namespace {

using namespace std::chrono_literals;
using namespace tovix::api::testing;

constexpr const char* kLaterUser = R"({"token":"u2","signing_secret":"s2","sub_id":null,"expires_at":null})";

std::string code_of(const ApiResult<SessionInfo>& result) { return result ? "a session" : result.error().code; }

TEST(ChangingKeyring, TheStoredIdAndSignInSurviveALockedEndedAndRestartedKeyring) {
  const char* phase = std::getenv("TOVIX_CHANGING_KEYRING");
  if (phase == nullptr) GTEST_SKIP() << "needs tests/with_changing_keyring.sh";
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  auto keyring = std::shared_ptr<platform::CredentialStore>(platform::make_secret_service_credential_store(5s));
  // What a store of its own reads now: the text, "none", or the error's code.
  const auto fresh_read = [](const std::string& service, const std::string& entry) -> std::string {
    auto read = platform::make_secret_service_credential_store(5s)->read(service, entry);
    if (!read) return read.error().code;
    return read->value_or("none");
  };

  if (std::string(phase) == "by-hand") {
    ASSERT_TRUE(keyring->write(kKeyringService, "install_id", kStoredId));
    ASSERT_TRUE(keyring->write(kKeyringService, "user", kStoredUser));
    lock_keyring();

    // Locked, and no prompter to unlock it: neither "no entry" nor a new id, and commands say why.
    auto client = client_on_keyring(keyring);
    EXPECT_EQ(client->state().install_id, "");
    EXPECT_EQ(client->pick_credentials().kind, Credentials::Kind::none);
    EXPECT_EQ(code_of(client->ensure_session("en-US")), "credential_store_locked");
    // A first start on it: the new id cannot be stored, so none is used.
    auto first = client_on_keyring(keyring, "com.wexlo.tovix.first");
    EXPECT_EQ(first->state().install_id, "");
    EXPECT_EQ(code_of(first->ensure_session("en-US")), "credential_store_locked");

    // Ended and started again by hand, unlocked by the login: the same clients read what was stored.
    ASSERT_TRUE(end_keyring());
    ASSERT_EQ(std::system(std::getenv("TOVIX_KEYRING_START")), 0);
    EXPECT_EQ(client->state().install_id, kStoredId);
    EXPECT_EQ(client->pick_credentials().secret.token, "ut");
    const std::string drawn = first->state().install_id;
    EXPECT_EQ(drawn.size(), 36u);
    EXPECT_EQ(fresh_read("com.wexlo.tovix.first", "install_id"), drawn);

    // Gone by hand: a write is told as not made, and not kept in the file that stands in for no keyring at all.
    auto persisted = std::shared_ptr<platform::CredentialStore>(platform::make_memory_credential_store());
    KeyringSessionStore store(kKeyringService, keyring, persisted);
    ASSERT_TRUE(end_keyring());
    EXPECT_FALSE(store.keep("user", kLaterUser));
    EXPECT_EQ(persisted->read(kKeyringService, "user").value_or("an error"), std::nullopt);
    ASSERT_EQ(std::system(std::getenv("TOVIX_KEYRING_START")), 0);
    EXPECT_TRUE(store.keep("user", kLaterUser));
    EXPECT_EQ(fresh_read(kKeyringService, "user"), kLaterUser);
    EXPECT_EQ(fresh_read(kKeyringService, "install_id"), kStoredId) << "the stored id is never replaced";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("the keyring is locked and was not unlocked"), std::string::npos) << out;
    EXPECT_NE(out.find("credential user not written"), std::string::npos) << out;
    if (HasFailure()) std::cout << out;
    return;
  }

  // Started by the bus, ended, and started again by the bus at the next call: the connection made to the first
  // daemon is made anew, and the write lands.
  auto client = client_on_keyring(keyring);
  const std::string id = client->state().install_id;
  ASSERT_EQ(id.size(), 36u);
  ASSERT_TRUE(end_keyring());
  KeyringSessionStore store(kKeyringService, keyring);
  EXPECT_TRUE(store.keep("user", kStoredUser));
  EXPECT_EQ(fresh_read(kKeyringService, "user"), kStoredUser);
  ASSERT_TRUE(end_keyring());
  EXPECT_EQ(store.lookup("install_id").value, id);
  auto next_start = client_on_keyring(keyring);
  EXPECT_EQ(next_start->state().install_id, id);
  EXPECT_EQ(next_start->pick_credentials().secret.token, "ut");
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (HasFailure()) std::cout << out;
}

}  // namespace
}  // namespace tovix::api
