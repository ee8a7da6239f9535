/*
 * Checks how a client is set up before it talks to the service: which base URL it takes, and how
 * it loads or creates the installation id and stored identities. Clients are built over an
 * in-memory store or a fake keyring, and the tests compare the client's state with what the store
 * holds afterwards. The keyring tests switch the fake from slow to working to show that a late
 * answer is still picked up. The URLs used lead nowhere, as no test needs an answer from a server.
 */
#include "tovix/core/api/client.hpp"

#include <gtest/gtest.h>

#include "tovix/base/uuid.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api {
namespace {

TEST(ApiClientBaseUrl, TrimsBlanksAndTrailingSlashesElseUsesTheBuiltInOne) {
  const std::string built_in = default_base_url();
  EXPECT_TRUE(built_in.starts_with("https://"));
  EXPECT_TRUE(built_in.ends_with("/api/v1"));
  // Blanks have to go before slashes: in the last case the final slash is only reached once the
  // wide space and line break behind it are gone. A value with nothing left counts as unset.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"  http://127.0.0.1:9000/api/v1//  ", "http://127.0.0.1:9000/api/v1"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {" \t\n", built_in},
      {"", built_in},
      {std::nullopt, built_in},
      {"http://h/\xff", built_in},  // not Unicode text
      {"\u3000", built_in},         // an ideographic space is white space too
      {"\u00a0http://127.0.0.1:9000/api/v1/\u2003\n", "http://127.0.0.1:9000/api/v1"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(base_url_from(value), expected) << value.value_or("<unset>");
}

// Session store in memory whose entries a test can fill beforehand and read afterwards.
class MapStore : public SessionStore {
 public:
  // std::less<> lets find() take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> entries;
  std::optional<std::string> get(std::string_view key) override {
    auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  void set(std::string_view key, std::string_view value) override { entries[std::string(key)] = value; }
  void remove(std::string_view key) override { entries.erase(std::string(key)); }
};

// The client takes ownership of the store. The caller's pointer serves only for looking inside and
// is valid no longer than the client.
std::shared_ptr<ApiClient> build_with(MapStore* store) {
  return ApiClient::build("http://127.0.0.1:1", {}, std::unique_ptr<SessionStore>(store), {}).value();
}

TEST(ApiClientBuild, KeepsAStoredInstallationIdAndReplacesAMissingOrEmptyOne) {
  auto* kept = new MapStore;
  kept->entries["install_id"] = "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21";
  // The client is a temporary, so it and the store are gone after this statement; kept must not be
  // used again.
  EXPECT_EQ(build_with(kept)->state().install_id, "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21");

  // An empty string stands for a stored but empty id, nullptr for no entry at all.
  for (const char* stored : std::initializer_list<const char*>{"", nullptr}) {
    auto* store = new MapStore;
    if (stored) store->entries["install_id"] = stored;
    auto client = build_with(store);
    const std::string id = client->state().install_id;
    // 32 hex digits and 4 hyphens. Asserted first, because the lines below use the parsed id
    // without checking it.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(Uuid::parse(id)->version(), 4);
    EXPECT_EQ(Uuid::parse(id)->hyphenated(), id);  // lower case
    // The new id is written back, so the next start finds the same one.
    EXPECT_EQ(store->entries["install_id"], id);
  }
}

TEST(ApiClientBuild, ReadsStoredIdentitiesAndTreatsUnreadableOnesAsAbsent) {
  auto* store = new MapStore;
  // An unknown member is ignored and the missing expires_at reads as absent, so this identity is
  // usable.
  store->entries["anonymous"] = R"({"token":"t","signing_secret":"s","sub_id":null,"extra":1})";
  store->entries["user"] = R"({"token":"t","token":"u","signing_secret":"s"})";  // duplicated member
  auto client = build_with(store);
  const ClientState state = client->state();
  ASSERT_TRUE(state.anonymous);
  EXPECT_EQ(*state.anonymous, (Secret{"t", "s", std::nullopt, std::nullopt}));
  EXPECT_FALSE(state.user);
  EXPECT_EQ(store->entries["user"], R"({"token":"t","token":"u","signing_secret":"s"})");  // left as it was
  EXPECT_EQ(state.signature_required_for.size(), 10u);
}

// A keyring that is there but has not answered yet (starting up, waiting on an unlock prompt).
class KeyringNotAnsweringYet : public ::testing::Test {
 protected:
  using Mode = platform::FakeCredentialStore::Mode;
  static constexpr const char* kId = "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21";
  static constexpr const char* kUser = R"({"token":"ut","signing_secret":"us","sub_id":"s1","expires_at":null})";

  std::shared_ptr<platform::FakeCredentialStore> keyring = std::make_shared<platform::FakeCredentialStore>();

  void SetUp() override {
    // The service name must match the one given to KeyringSessionStore in build(), or the client
    // would find no entries.
    keyring->put("com.wexlo.tovix", "install_id", kId);
    keyring->put("com.wexlo.tovix", "user", kUser);
  }
  std::shared_ptr<ApiClient> build() {
    return ApiClient::build("http://127.0.0.1:1", {}, std::make_unique<KeyringSessionStore>("com.wexlo.tovix", keyring),
                            {})
        .value();
  }
};

TEST_F(KeyringNotAnsweringYet, IsAskedAgainAndItsIdAndUserAreUsedOnceItAnswers) {
  keyring->set_mode(Mode::slow);
  auto client = build();
  // Nothing drawn anew, nothing written while it is slow; a request does not go out as another installation.
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "install_id"), kId);
  // An empty id means "not known yet". Drawing one now would replace the stored id once it was
  // saved.
  EXPECT_EQ(client->state().install_id, "");
  EXPECT_EQ(client->pick_credentials().kind, Credentials::Kind::none);
  auto refused = client->send("GET", "/auth/me", "", Credentials::none(), false, "en-US");
  ASSERT_FALSE(refused);
  // This code, and not network_error, shows that the request was stopped before a connection was
  // tried.
  EXPECT_EQ(refused.error().code, "credential_store_slow");

  keyring->set_mode(Mode::working);
  // The same client asks the keyring again here, so it need not be rebuilt once the keyring
  // answers.
  EXPECT_EQ(client->client_info("en-US").install_id, kId);
  const Credentials picked = client->pick_credentials();
  EXPECT_EQ(picked.kind, Credentials::Kind::user);
  EXPECT_EQ(picked.secret.token, "ut");
  EXPECT_EQ(client->session_info().subject_id, "s1");
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "install_id"), kId);
}

TEST_F(KeyringNotAnsweringYet, ThatAnswersItHasNoIdGetsOneDrawnThenAndKeptInIt) {
  // Replaces the keyring filled in SetUp() with an empty one. This must come before build(), which
  // hands the pointer to the store.
  keyring = std::make_shared<platform::FakeCredentialStore>();
  keyring->set_mode(Mode::slow);
  auto client = build();
  // While the keyring is slow, an absent id cannot be told from a late one, so none is written.
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "install_id"), std::nullopt);
  keyring->set_mode(Mode::working);
  const std::string id = client->state().install_id;
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(keyring->entry("com.wexlo.tovix", "install_id"), id);
  // A second read gives the same id, so it is drawn once and not on each call.
  EXPECT_EQ(client->state().install_id, id);
}

TEST(SecretText, WritesMembersInOrderWithNullsAndReadsItBack) {
  const Secret secret{"tok", "sig", std::nullopt, "2026-01-01T00:00:00Z"};
  EXPECT_EQ(secret.to_json(),
            R"({"token":"tok","signing_secret":"sig","sub_id":null,"expires_at":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(Secret::from_json(secret.to_json()).value(), secret);
  // Without signing_secret the text is refused, unlike a missing expires_at, which is merely
  // optional.
  EXPECT_FALSE(Secret::from_json(R"({"token":"t"})"));
  EXPECT_FALSE(Secret::from_json("not json"));
}

}  // namespace
}  // namespace tovix::api
