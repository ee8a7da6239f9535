// Two programs started at once on a new data folder: both read the keyring before either has stored an id, and
// still both go out as the one installation whose id is stored.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/lib.hpp"
#include "temp_dir.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/credential_store.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix_lib {
namespace {

using namespace std::chrono_literals;

// The user's keyring, shared by both programs, whose first two reads of the id are answered only once both have
// been made: each program has read "no id" before either stores one.
class BothReadFirst final : public tovix::platform::CredentialStore {
 public:
  tovix::Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    if (entry == "install_id") {
      std::unique_lock held(lock_);
      if (first_reads_ < 2) {
        ++first_reads_;
        both_read_.notify_all();
        both_read_.wait_for(held, 10s, [&] { return first_reads_ >= 2; });
      }
    }
    return inner_->read(service, entry);
  }
  tovix::Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override {
    return inner_->write(service, entry, secret);
  }
  tovix::Result<void> remove(std::string_view service, std::string_view entry) override {
    return inner_->remove(service, entry);
  }

 private:
  std::unique_ptr<tovix::platform::CredentialStore> inner_ = tovix::platform::make_memory_credential_store();
  std::mutex lock_;  // guards first_reads_
  std::condition_variable both_read_;
  int first_reads_ = 0;
};

TEST(InstallationId, TwoProgramsStartedAtOnceOnANewDataFolderKeepOneId) {
  tovix::testing::TempDir dir;
  const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "APPDATA") return (dir.path() / "roaming").string();
    return std::nullopt;
  };
  auto keyring = std::make_shared<BothReadFirst>();
  std::shared_ptr<tovix::api::ApiClient> first;
  std::shared_ptr<tovix::api::ApiClient> second;
  std::thread one([&] { first = build_api_client(env, keyring).value(); });
  std::thread two([&] { second = build_api_client(env, keyring).value(); });
  one.join();
  two.join();
  const std::string id = first->state().install_id;
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(second->state().install_id, id);
  EXPECT_EQ(keyring->read("com.wexlo.tovix", "install_id").value(), id);
}

}  // namespace
}  // namespace tovix_lib
