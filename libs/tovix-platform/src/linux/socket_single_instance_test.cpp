#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/platform/spawn.hpp"
#include "tovix/platform/single_instance.hpp"

// Thread suites (the tsan preset runs them): SingleInstance

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kLaterStartVariable = "TOVIX_TEST_LATER_START";

// What a later start in a process of its own made of its claim, as its exit status: 0 handed over, 1 took the
// place, 2 not answering, 3 any other failure. The process is this test program started afresh, which claims from a
// static initializer before main (a fork that went on running C++ could inherit a lock another thread held).
int later_start(const fs::path& dir, std::chrono::milliseconds wait) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(std::string(kLaterStartVariable) + "=" + std::to_string(wait.count()) + ":" + dir.string());
  auto spawned = spawn({.argv = {"/proc/self/exe"}, .environment = environment});
  if (!spawned) return -1;
  auto status = wait_for_exit(spawned->pid);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

[[maybe_unused]] const bool kLaterStartRan = [] {
  const char* order = std::getenv(kLaterStartVariable);
  if (order == nullptr) return false;
  const std::string text(order);
  const auto colon = text.find(':');
  auto claim = claim_instance(text.substr(colon + 1), "show",
                              std::chrono::milliseconds(std::stoll(text.substr(0, colon))));
  if (!claim) ::_exit(claim.error().code == "instance_not_answering" ? 2 : 3);
  ::_exit(std::holds_alternative<HandedOver>(*claim) ? 0 : 1);
}();

struct Heard {
  std::mutex mutex;  // guards requests
  std::condition_variable changed;
  std::vector<std::string> requests;
};

TEST(SingleInstance, ALaterStartHandsItsRequestToTheRunningCopyAndEnds) {
  tovix::testing::TempDir dir;
  auto claim = claim_instance(dir.path(), "show", 1s);
  ASSERT_TRUE(claim) << claim.error();
  auto& place = std::get<std::unique_ptr<InstancePlace>>(*claim);
  Heard heard;
  ASSERT_TRUE(place->listen([&](std::string request) {
    std::lock_guard lock(heard.mutex);
    heard.requests.push_back(std::move(request));
    heard.changed.notify_all();
  }));
  EXPECT_EQ(later_start(dir.path(), 5s), 0);
  EXPECT_EQ(later_start(dir.path(), 5s), 0);
  std::unique_lock lock(heard.mutex);
  EXPECT_TRUE(heard.changed.wait_for(lock, 5s, [&] { return heard.requests.size() == 2; }));
  EXPECT_EQ(heard.requests, (std::vector<std::string>{"show", "show"}));
  // Only the user may reach the running copy.
  struct stat socket_stat {};
  ASSERT_EQ(::stat((dir.path() / "instance.sock").c_str(), &socket_stat), 0);
  EXPECT_EQ(socket_stat.st_mode & 0077, 0u);
}

TEST(SingleInstance, AStartBeforeTheRunningCopyListensWaitsForIt) {
  tovix::testing::TempDir dir;
  auto claim = claim_instance(dir.path(), "show", 1s);
  ASSERT_TRUE(claim) << claim.error();
  auto& place = std::get<std::unique_ptr<InstancePlace>>(*claim);
  // A copy that never listens is not answering: the later start does not take its place.
  EXPECT_EQ(later_start(dir.path(), 300ms), 2);
  std::promise<int> handed;
  std::thread start([&] { handed.set_value(later_start(dir.path(), 10s)); });
  ASSERT_TRUE(place->listen([](const std::string&) {}));
  start.join();
  EXPECT_EQ(handed.get_future().get(), 0);
}

TEST(SingleInstance, OnceTheRunningCopyEndsTheNextStartTakesThePlace) {
  tovix::testing::TempDir dir;
  {
    auto claim = claim_instance(dir.path(), "show", 1s);
    ASSERT_TRUE(claim) << claim.error();
    ASSERT_TRUE(std::get<std::unique_ptr<InstancePlace>>(*claim)->listen([](const std::string&) {}));
  }
  EXPECT_EQ(later_start(dir.path(), 1s), 1);
  // Folders apart (another user's, another data folder) never meet.
  tovix::testing::TempDir other;
  auto claim = claim_instance(dir.path(), "show", 1s);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(later_start(other.path(), 1s), 1);
}

}  // namespace
}  // namespace tovix::platform
