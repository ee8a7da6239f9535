// The session store over a credential store that works, fails or cannot be reached.

#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"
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

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(SessionStoreOverKeyring, AnUnreachableKeyringSaysOnceThatCredentialsLiveInMemoryForThisRun) {
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  keyring->set_mode(Mode::unreachable);
  store.set("anonymous", "a");
  EXPECT_EQ(store.get("anonymous"), "a");
  store.remove("anonymous");
  EXPECT_EQ(store.get("user"), std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Each entry's warning once: its repeats within the second are folded into the next one's count (left_out).
  EXPECT_EQ(count_of(out, "keyring entry anonymous unavailable"), 1u) << out;
  EXPECT_EQ(count_of(out, "keyring entry user unavailable"), 1u) << out;
  EXPECT_EQ(count_of(out, "credentials are kept in memory for this run only"), 1u) << out;
}

}  // namespace
}  // namespace tovix::api

namespace tovix::api {
namespace {

// Where no keyring answers, the entries go to the persisted store too, so a restart finds them; a keyring that is
// only slow is no reason to: its writes land late, and what it has not answered yet is not taken for missing.
TEST(SessionStoreFallback, AnUnreachableKeyringPersistsTheEntriesASlowOneDoesNot) {
  auto keyring = std::make_shared<platform::FakeCredentialStore>();
  auto persisted = std::make_shared<platform::FakeCredentialStore>();
  keyring->set_mode(Mode::unreachable);
  KeyringSessionStore(std::string("com.wexlo.tovix"), keyring, persisted).set("install_id", "id-1");
  EXPECT_EQ(persisted->entry("com.wexlo.tovix", "install_id"), "id-1");
  KeyringSessionStore restarted("com.wexlo.tovix", keyring, persisted);
  EXPECT_EQ(restarted.lookup("install_id").value, "id-1");
  restarted.remove("install_id");
  EXPECT_EQ(persisted->entry("com.wexlo.tovix", "install_id"), std::nullopt);

  keyring->set_mode(Mode::slow);
  persisted->put("com.wexlo.tovix", "user", "stale");
  KeyringSessionStore slow("com.wexlo.tovix", keyring, persisted);
  const StoredEntry unanswered = slow.lookup("user");
  EXPECT_FALSE(unanswered.answered);
  slow.set("anonymous", "a");
  EXPECT_EQ(persisted->entry("com.wexlo.tovix", "anonymous"), std::nullopt);
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "anonymous"), "a");  // landed late
  keyring->set_mode(Mode::working);
  EXPECT_EQ(slow.lookup("anonymous").value, "a");
  EXPECT_EQ(slow.lookup("user").value, std::nullopt);  // the keyring's answer, not the persisted copy
}

}  // namespace
}  // namespace tovix::api

namespace tovix::api {
namespace {

// A keyring the system gives no thread to ask with: for its reads too, or only for its writes (the reads answer
// that nothing is stored).
class RefusingKeyring final : public platform::CredentialStore {
 public:
  explicit RefusingKeyring(bool reads_refused) : reads_refused_(reads_refused) {}
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    if (reads_refused_) return refused();
    return std::optional<std::string>();
  }
  Result<void> write(std::string_view, std::string_view, std::string_view) override { return refused(); }
  Result<void> remove(std::string_view, std::string_view) override { return refused(); }

 private:
  static std::unexpected<Error> refused() {
    return std::unexpected(Error{std::string(platform::kCredentialStoreThreadRefused), "keyring call thread: refused"});
  }
  bool reads_refused_;
};

// Start-up cannot know the installation then: it fails with the refusal, for the program to end with it, rather
// than take the keyring for an empty one and go out as a new installation that no later start finds again.
TEST(ClientOverARefusedKeyring, StartUpFailsAsRefusedRatherThanDrawAnotherInstallation) {
  for (const bool reads_refused : {true, false}) {
    SCOPED_TRACE(reads_refused ? "reads refused" : "the new installation id's write refused");
    auto keyring = std::make_shared<RefusingKeyring>(reads_refused);
    auto persisted = std::make_shared<platform::FakeCredentialStore>();
    auto client = ApiClient::build(
        "http://127.0.0.1:9/api/v1", {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
        std::make_unique<KeyringSessionStore>("com.wexlo.tovix", keyring, persisted),
        HttpSettings{.user_agent = "Tovix-test", .request_timeout = std::chrono::seconds(5)});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().code, platform::kCredentialStoreThreadRefused);
    EXPECT_EQ(persisted->calls(), 0) << "nothing went to the sealed file in the keyring's place";
  }
}

}  // namespace
}  // namespace tovix::api

namespace tovix::api {
namespace {

// A keyring that answers and stops keeping what it is given: the service has already merged the anonymous identity
// into the account, so the sign-in is held for the run, its not being kept is told (unkept()), and it is stored by
// the first request made once the keyring keeps writes again, rather than be dropped for an anonymous identity the
// service has let go.
TEST(SessionStoreWrites, ASignInTheKeyringDoesNotKeepIsHeldToldAndStoredOnceItCan) {
  tovix::testing::FakeCloud cloud;
  auto keyring = std::make_shared<platform::FakeCredentialStore>();
  auto client = ApiClient::build(cloud.base_url(), {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
                                 std::make_unique<KeyringSessionStore>("com.wexlo.tovix", keyring),
                                 HttpSettings{.user_agent = "Tovix-test"})
                    .value();
  ASSERT_TRUE(client->create_anonymous_session("en-US"));
  keyring->set_mode(Mode::failing);
  ASSERT_TRUE(client->login_username("alice", "wonderland", "en-US"));
  EXPECT_EQ(client->pick_credentials().kind, Credentials::Kind::user);
  ASSERT_TRUE(client->unkept());
  EXPECT_EQ(client->unkept()->code, "credential_store_failed");
  EXPECT_FALSE(keyring->entry("com.wexlo.tovix", "user"));

  keyring->set_mode(Mode::working);
  const auto checked = client->ensure_session("en-US");
  ASSERT_TRUE(checked) << checked.error().code;
  EXPECT_EQ(checked->identity_type, IdentityType::user);
  EXPECT_FALSE(client->unkept());
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "user"), client->state().user->to_json());
}

}  // namespace
}  // namespace tovix::api
