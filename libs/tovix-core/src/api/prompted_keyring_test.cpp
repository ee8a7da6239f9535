// The cloud client over a real GNOME Keyring whose login keyring is locked, as after a desktop login that did not
// unlock it (tests/with_prompted_keyring.sh): none of its items is known until it is unlocked, and its unlock is
// asked through the desktop's own prompter, where the test types the password or dismisses the prompt. The stored
// installation id and anonymous identity are kept through the prompt, and a refresh whose rotated token the locked
// keyring does not take keeps that token for the run and stores it once the keyring is unlocked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fake_cloud.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/testing/keyring_client.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::api {
namespace {

using namespace std::chrono_literals;
using namespace tovix::api::testing;

// The prompter's window on the test's display, or "".
std::string prompt_window() {
  const std::string found = output_of("timeout 5 xdotool search --onlyvisible --class gcr-prompter 2>/dev/null");
  return found.substr(0, found.find('\n'));
}

// Answers the keyring's next prompt on the test's display: `keys` typed (the password), then Return; or, when
// `keys` is empty, Escape. A prompt that is still there afterwards (its entry not ready yet when the keys came) is
// answered again. False when no prompt showed, or none went away, within the deadlines.
std::future<bool> answer_prompt(const std::string& keys) {
  return std::async(std::launch::async, [keys] {
    std::string window;
    if (!tovix::eventually([&] { return !(window = prompt_window()).empty(); }, 10s)) return false;
    // One xdotool run per step (keys sent in the run that types can reach the entry before the text), each with a
    // deadline (a window gone meanwhile would be waited for for ever).
    const std::string to = "timeout 5 xdotool key --window " + window;
    const std::vector<std::string> steps = keys.empty() ? std::vector<std::string>{to + " Escape"}
                                                        : std::vector<std::string>{to + " --repeat 32 BackSpace",
                                                                                   "timeout 5 xdotool type --window " +
                                                                                       window + " '" + keys + "'",
                                                                                   to + " Return"};
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (std::system(("timeout 5 xdotool windowfocus --sync " + window).c_str()) != 0) continue;
      for (const std::string& step : steps) (void)std::system(step.c_str());
      if (tovix::eventually([&] { return prompt_window() != window; }, 2s)) return true;
    }
    return false;
  });
}

std::shared_ptr<ApiClient> client_of(const tovix::testing::FakeCloud& cloud) {
  auto keyring = std::shared_ptr<platform::CredentialStore>(platform::make_secret_service_credential_store(10s));
  return ApiClient::build(cloud.base_url(), {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
                          std::make_unique<KeyringSessionStore>(kKeyringService, keyring),
                          HttpSettings{.user_agent = "Tovix-test"})
      .value();
}

std::string stored(const std::string& entry) {
  auto read = platform::make_secret_service_credential_store(10s)->read(kKeyringService, entry);
  if (!read) return read.error().code;
  return read->value_or("none");
}

TEST(PromptedKeyring, TheStoredIdentityOutlivesTheUnlockPromptAndARefreshWhileLocked) {
  const char* start_locked = std::getenv("TOVIX_KEYRING_START_LOCKED");
  if (start_locked == nullptr) GTEST_SKIP() << "needs tests/with_prompted_keyring.sh";
  const std::string password = std::getenv("TOVIX_KEYRING_PASSWORD");
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  tovix::testing::FakeCloud cloud;
  ASSERT_TRUE(platform::make_secret_service_credential_store(10s)->write(kKeyringService, "install_id", kStoredId));
  const auto first = client_of(cloud)->ensure_session("en-US");
  ASSERT_TRUE(first) << first.error().code;
  const auto identity = first->subject_id;

  // The next login leaves the keyring locked: its items are unknown until the password is typed at the prompt.
  ASSERT_TRUE(end_keyring());
  ASSERT_EQ(std::system(start_locked), 0);
  auto typed = answer_prompt(password);
  auto client = client_of(cloud);
  EXPECT_EQ(client->state().install_id, kStoredId);
  EXPECT_TRUE(typed.get()) << "the keyring asked to be unlocked";
  const auto kept = client->ensure_session("en-US");
  ASSERT_TRUE(kept) << kept.error().code;
  EXPECT_EQ(kept->subject_id, identity);

  // Locked again, its prompt dismissed: the refresh's rotated token is held for the run, and the service never
  // refuses our own token.
  lock_keyring();
  auto dismissed = answer_prompt("");
  const auto while_locked = client->ensure_session("en-US");
  EXPECT_TRUE(dismissed.get());
  ASSERT_TRUE(while_locked) << while_locked.error().code;
  EXPECT_EQ(while_locked->subject_id, identity);
  ASSERT_TRUE(client->unkept());
  EXPECT_EQ(client->unkept()->code, platform::kCredentialStoreLocked);

  // The next request writes it again, which asks to unlock; answered, it lands, and the stored token is the one in
  // use.
  auto unlocked = answer_prompt(password);
  const auto after = client->ensure_session("en-US");
  EXPECT_TRUE(unlocked.get());
  ASSERT_TRUE(after) << after.error().code;
  EXPECT_EQ(after->subject_id, identity);
  EXPECT_FALSE(client->unkept());
  EXPECT_EQ(stored("anonymous"), client->state().anonymous->to_json());
  EXPECT_EQ(stored("install_id"), kStoredId);
  for (const auto& request : cloud.log()) EXPECT_NE(request.value("status", 0), 401) << request.dump();
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (HasFailure()) std::cout << out;
}

}  // namespace
}  // namespace tovix::api
