// The Secret Service store where no keyring answers: without a bus it gives up at once and says the store is
// unreachable; a bus that does not answer is waited for within the bound and said to be slow, and reads made while
// that call is still out do not wait behind it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;

// Sets or unsets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::filesystem::path fresh_dir() {
  auto dir = std::filesystem::temp_directory_path() /
             ("tovix-secret-" + std::to_string(getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(SecretServiceStore, WithoutASessionBusEveryCallFailsAtOnceAsUnreachable) {
  const auto runtime = fresh_dir();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv dir("XDG_RUNTIME_DIR", runtime.string());
  // A call that waited for a keyring would have run into the store's time-out, and failed as slow.
  auto store = make_secret_service_credential_store();
  auto read = store->read("com.wexlo.tovix", "install_id");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kCredentialStoreUnavailable);
  EXPECT_EQ(store->write("com.wexlo.tovix", "install_id", "x").error().code, kCredentialStoreUnavailable);
  EXPECT_EQ(store->remove("com.wexlo.tovix", "install_id").error().code, kCredentialStoreUnavailable);
  std::filesystem::remove_all(runtime);
}

TEST(SecretServiceStore, ABusThatDoesNotAnswerIsWaitedForWithinTheBoundAndLaterReadsDoNotWaitBehindIt) {
  // A socket that accepts connections and then says nothing, as a hung bus would.
  const auto runtime = fresh_dir();
  const auto path = runtime / "bus";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);

  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path.string());
  auto store = make_secret_service_credential_store(std::chrono::milliseconds(300));
  // The first read waits the store's time-out, and no longer than a generous deadline.
  const auto asked = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] {
    auto read = store->read("com.wexlo.tovix", "user");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, kCredentialStoreSlow);
    EXPECT_EQ(read.error().message, "keyring gave no answer within 300 ms");
  });
  const bool given_up = first.wait_for(10s) == std::future_status::ready;
  if (!given_up) close(std::exchange(listener, -1));  // the bus's connection reset: lets the test end all the same
  first.wait();
  ASSERT_TRUE(given_up) << "the read was not given up at the time-out";
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 250ms) << "the keyring was waited for";
  // The next read fails at once, without waiting behind the call still out: it says so, where one that had waited
  // would have run into its own time-out.
  auto second = store->read("com.wexlo.tovix", "anonymous");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kCredentialStoreSlow);
  EXPECT_EQ(second.error().message, "the keyring has not answered an earlier call yet");
  close(listener);
  std::filesystem::remove_all(runtime);
}

// The system out of threads: the keyring is never asked, and the call says so rather than that the keyring is slow
// (which would be waited for) or absent (which would move the credentials elsewhere).
TEST(SecretServiceStore, ACallTheSystemGivesNoThreadFailsAsRefusedAndTheNextOneAsksAgain) {
  const auto runtime = fresh_dir();
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string());
  int asked = 0;
  auto store = make_secret_service_credential_store(
      std::chrono::milliseconds(300), [&](const std::string&, const std::function<void()>&) -> std::thread {
        ++asked;
        throw std::system_error(EAGAIN, std::generic_category());
      });
  auto read = store->read("com.wexlo.tovix", "install_id");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, kCredentialStoreThreadRefused);
  EXPECT_NE(read.error().message.find("keyring call thread"), std::string::npos) << read.error().message;
  EXPECT_EQ(store->write("com.wexlo.tovix", "install_id", "x").error().code, kCredentialStoreThreadRefused);
  EXPECT_EQ(store->remove("com.wexlo.tovix", "install_id").error().code, kCredentialStoreThreadRefused);
  EXPECT_EQ(asked, 3);
  std::filesystem::remove_all(runtime);
}

// Runs under tests/with_keyring.sh (a private bus and GNOME Keyring), registered as its own CTest test.
TEST(SecretServiceStore, RoundTripsThroughARealKeyring) {
  if (std::getenv("TOVIX_REAL_KEYRING") == nullptr) GTEST_SKIP() << "needs tests/with_keyring.sh";
  auto store = make_secret_service_credential_store(std::chrono::milliseconds(5000));
  EXPECT_EQ(store->read("com.wexlo.tovix", "user").value(), std::nullopt);  // absent is an answer
  ASSERT_TRUE(store->write("com.wexlo.tovix", "user", R"({"token":"t"})"));
  ASSERT_TRUE(store->write("com.wexlo.tovix", "user", R"({"token":"u"})"));  // replaces
  ASSERT_TRUE(store->write("com.wexlo.tovix.other", "user", "elsewhere"));
  EXPECT_EQ(store->read("com.wexlo.tovix", "user").value(), R"({"token":"u"})");
  EXPECT_EQ(store->read("com.wexlo.tovix.other", "user").value(), "elsewhere");
  ASSERT_TRUE(store->remove("com.wexlo.tovix", "user"));
  EXPECT_EQ(store->read("com.wexlo.tovix", "user").value(), std::nullopt);
  auto again = store->remove("com.wexlo.tovix", "user");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().code, kCredentialStoreUnavailable);
}

}  // namespace
}  // namespace tovix::platform
