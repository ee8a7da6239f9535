// The session store over a credential store that works, fails or cannot be reached.

#include <gtest/gtest.h>

#include "tovix/core/api/session.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api {
namespace {

using Mode = platform::FakeCredentialStore::Mode;

class SessionStoreOverKeyring : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeCredentialStore> keyring = std::make_shared<platform::FakeCredentialStore>();
  KeyringSessionStore store{"com.wexlo.tovix", keyring};
};

TEST_F(SessionStoreOverKeyring, AWorkingKeyringHoldsTheEntriesUnderTheService) {
  store.set("user", "u");
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "user"), "u");
  EXPECT_EQ(store.get("user"), "u");
  store.remove("user");
  store.remove("user");  // removing a missing entry is fine
  EXPECT_EQ(store.get("user"), std::nullopt);
}

TEST_F(SessionStoreOverKeyring, AFailingKeyringLeavesTheValuesInMemory) {
  for (Mode mode : {Mode::unreachable, Mode::failing}) {
    keyring->set_mode(mode);
    store.set("anonymous", "a");
    EXPECT_EQ(store.get("anonymous"), "a");
    store.remove("anonymous");
    EXPECT_EQ(store.get("anonymous"), std::nullopt);
  }
}

TEST_F(SessionStoreOverKeyring, AnAnsweringKeyringWithoutTheEntryWinsOverTheMemory) {
  keyring->set_mode(Mode::unreachable);
  store.set("install_id", "from-memory");
  keyring->set_mode(Mode::working);
  EXPECT_EQ(store.get("install_id"), std::nullopt);
}

}  // namespace
}  // namespace tovix::api
