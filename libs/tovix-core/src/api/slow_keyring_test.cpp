// The cloud client over a real GNOME Keyring that answers its first call late (tests/with_slow_keyring.sh), later
// than D-Bus itself waits: start-up does not wait for it beyond the store's bound, takes D-Bus giving up for a slow
// keyring rather than for none, draws no new installation id, and takes the stored id and user once the keyring
// answers; the log says when that happened and not before.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/testing/keyring_client.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::api {
namespace {

using namespace std::chrono_literals;
using namespace tovix::api::testing;

TEST(SlowKeyring, ItsStoredIdAndUserAreUsedOnceItAnswers) {
  const char* phase = std::getenv("TOVIX_SLOW_KEYRING");
  if (phase == nullptr) GTEST_SKIP() << "needs tests/with_slow_keyring.sh";
  if (std::string(phase) == "seed") {
    auto keyring = platform::make_secret_service_credential_store(5000ms);
    ASSERT_TRUE(keyring->write(kKeyringService, "install_id", kStoredId));
    ASSERT_TRUE(keyring->write(kKeyringService, "user", kStoredUser));
    return;
  }
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  auto keyring = std::shared_ptr<platform::CredentialStore>(platform::make_secret_service_credential_store(300ms));
  // Waiting for the keyring itself would last until D-Bus gives up, tens of seconds.
  auto starting = std::async(std::launch::async, [&] { return client_on_keyring(keyring); });
  const bool within_bound = starting.wait_for(10s) == std::future_status::ready;
  auto client = starting.get();
  EXPECT_TRUE(within_bound) << "start-up waits for the keyring only within its bound";
  EXPECT_EQ(client->state().install_id, "") << "nothing is drawn anew while the keyring is slow";
  EXPECT_EQ(client->pick_credentials().kind, Credentials::Kind::none);

  // A second store that waits longer than the bus: its read ends when D-Bus gives up, which is a slow keyring.
  auto patient = platform::make_secret_service_credential_store(20s);
  auto given_up = patient->read(kKeyringService, "install_id");
  if (given_up) {
    (void)::testing::internal::GetCapturedStdout();
    FAIL() << "the keyring answered before it was released";
  }
  EXPECT_EQ(given_up.error().code, platform::kCredentialStoreSlow) << given_up.error().message;
  EXPECT_EQ(client->state().install_id, "") << "D-Bus giving up is no reason to draw a new id";
  const auto refused = client->ensure_session("en-US");
  EXPECT_EQ(refused ? "a session" : refused.error().code, "credential_store_slow");

  std::ofstream(std::getenv("TOVIX_KEYRING_RELEASE")) << "go";
  EXPECT_TRUE(tovix::eventually([&] { return !client->state().install_id.empty(); }, 20s));
  EXPECT_EQ(client->state().install_id, kStoredId);
  const Credentials user = client->pick_credentials();
  EXPECT_EQ(user.kind, Credentials::Kind::user);
  EXPECT_EQ(user.secret.token, "ut");
  EXPECT_EQ(client->session_info().subject_id, "session-7");
  EXPECT_EQ(keyring->read(kKeyringService, "install_id").value(), kStoredId);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the keyring answered; stored identities read"), std::string::npos) << out;
  EXPECT_EQ(out.find("no keyring answers"), std::string::npos) << out;
}

}  // namespace
}  // namespace tovix::api
