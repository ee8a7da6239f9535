// One running copy per user and data folder: later starts, each a process of its own, hand their request over and
// end; a start before the copy listens waits for it; once the copy ends the next start takes its place.

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run_again.hpp"
#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/platform/single_instance.hpp"

// Thread suites (the tsan preset runs them): SingleInstance

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kLaterStartVariable = "TOVIX_TEST_LATER_START";

// What a later start made of its claim, as its exit status: 0 handed over, 1 took the place, 2 not answering, 3 any
// other failure.
int later_start(const fs::path& dir, std::chrono::milliseconds wait) {
  return tovix::testing::run_again(kLaterStartVariable, std::to_string(wait.count()) + "|" + path_text(dir));
}

[[maybe_unused]] const bool kLaterStartRan = [] {
  const auto order = tovix::testing::started_again_with(kLaterStartVariable);
  if (!order) return false;
  const auto bar = order->find('|');
  auto claim = claim_instance(path_from_text(order->substr(bar + 1)), "show",
                              std::chrono::milliseconds(std::stoll(order->substr(0, bar))));
  if (!claim) std::_Exit(claim.error().code == "instance_not_answering" ? 2 : 3);
  std::_Exit(std::holds_alternative<HandedOver>(*claim) ? 0 : 1);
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
  // The same folder by a detour is the same place.
  EXPECT_EQ(later_start(dir.path() / ".." / dir.path().filename(), 5s), 0);
  std::unique_lock lock(heard.mutex);
  EXPECT_TRUE(heard.changed.wait_for(lock, 5s, [&] { return heard.requests.size() == 2; }));
  EXPECT_EQ(heard.requests, (std::vector<std::string>{"show", "show"}));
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
  // A copy that stopped listening holds its place until it is gone.
  std::get<std::unique_ptr<InstancePlace>>(*claim)->stop_listening();
  EXPECT_EQ(later_start(dir.path(), 300ms), 2);
}

}  // namespace
}  // namespace tovix::platform
