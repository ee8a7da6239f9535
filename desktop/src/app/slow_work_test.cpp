// Cloud commands answer at once while unrelated slow work is under way: long driver helper runs and a page full of
// pictures whose server is slow.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <fstream>
#include <set>

#include "drivers/helper_runner.hpp"
#include "testing/cloud_desktop.hpp"
#include "testing/driver_helper_fakes.hpp"

namespace tovix_lib {
namespace {

namespace fs = std::filesystem;

constexpr int kHelperRuns = 8;
constexpr int kPictures = 60;

TEST(SlowWork, CloudCommandsAnswerWhileHelperRunsAndPictureFetchesAreUnderWay) {
  testing::TempDir dir;
  // The pictures' cache follows the process's data folder: the test's own, so no run finds another's pictures.
  const char* given_local = std::getenv("LOCALAPPDATA");
  const std::optional<std::string> saved_local = given_local ? std::optional<std::string>(given_local) : std::nullopt;
  ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
  struct RestoreLocal {
    const std::optional<std::string>& saved;
    ~RestoreLocal() { saved ? ::setenv("LOCALAPPDATA", saved->c_str(), 1) : ::unsetenv("LOCALAPPDATA"); }
  } restore_local{saved_local};
  auto cloud = std::make_unique<tovix::testing::FakeCloud>();
  // A helper that runs until the test lets it end, or for about four seconds.
  const fs::path release = dir.path() / "release";
  const fs::path program_dir = dir.path() / "program";
  testing::write_script(program_dir / driver_helper::kHelperFileName,
                        fmt::format("i=0\nwhile [ ! -e {} ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i+1)); done\n"
                                    "echo '{{\"ok\":true,\"data\":null}}'",
                                    release.string()));
  auto desktop = std::make_unique<testing::CloudDesktop>(
      cloud->base_url(), std::make_shared<tovix::platform::FakeCredentialStore>(), dir.path(), [&](AppStates& app) {
        app.driver_helper.host = testing::helper_host(program_dir, testing::consent_program(dir.path(), true));
      });
  int id = 0;
  auto send = [&](std::string_view command, const nlohmann::json& payload) {
    desktop->page->send(testing::request(++id, command, payload.dump()));
    return id;
  };
  auto reply = [&] { return nlohmann::json::parse(desktop->page->read()); };
  // Signed in: a session_ensure beside the other calls then checks the user rather than replacing the token they use.
  send("auth_login_username", {{"args", {{"username", "alice"}, {"password", "wonderland"}, {"language", "en-US"}}}});
  ASSERT_EQ(reply().at("ok"), true);
  send("profile_create", {{"args", {{"config", {{"name", "Mine"}}}, {"language", "en-US"}}}});
  const auto created = reply();
  ASSERT_EQ(created.at("ok"), true) << created.dump();
  const std::string profile_id = created.at("result").at("id");

  std::set<int> slow;
  for (int i = 0; i < kHelperRuns; ++i) slow.insert(send("driver_helper_bind", {{"args", {{"instanceId", "I"}}}}));
  for (int i = 0; i < kPictures; ++i) {
    const std::string path = fmt::format("/files/cover-{}.png", i);
    cloud->script({{"method", "GET"}, {"path", path}, {"status", 200}, {"body", "png"}, {"delayMs", 5000}});
    slow.insert(send("remote_image_cached",
                     {{"args", {{"cacheKey", fmt::format("cover-{}", i)}, {"url", cloud->origin() + path}}}}));
  }
  std::set<int> quick = {send("session_ensure", {{"args", {{"language", "en-US"}}}}),
                         send("profiles_list", {{"args", {{"language", "en-US"}}}}),
                         send("profile_duplicate", {{"args", {{"profileId", profile_id}, {"language", "en-US"}}}})};

  // Every quick answer arrives before any of the slow ones.
  while (!quick.empty()) {
    const auto answer = reply();
    ASSERT_TRUE(answer.contains("id")) << answer.dump();
    const int answered = answer.at("id");
    ASSERT_FALSE(slow.contains(answered)) << "a slow call answered first: " << answer.dump();
    EXPECT_EQ(answer.at("ok"), true) << answer.dump();
    quick.erase(answered);
  }

  // The slow work ends: the helpers are let go, and the pictures' server goes away.
  std::ofstream(release) << "go";
  cloud.reset();
  desktop.reset();
}

}  // namespace
}  // namespace tovix_lib
