// The machine's installer launcher: a downloaded file runs only through the command its owner set.

#include "tovix/platform/installer_launch.hpp"

#include <gtest/gtest.h>

#include "tovix/platform/fake/fake_process_runner.hpp"

namespace tovix::platform {
namespace {

TEST(InstallerLaunch, WithoutACommandNothingRunsAndTheOpenFails) {
  auto runner = std::make_shared<FakeProcessRunner>([](const ProcessRequest&) { return FakeProcessRunner::exited(0); });
  auto opened = make_installer_launcher(runner, std::nullopt)->open("/tmp/u/Tovix-1-setup.exe", "/tmp/u");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ElevatedLaunchError::Kind::failed);
  EXPECT_TRUE(runner->requests.empty());
}

TEST(InstallerLaunch, TheSetCommandGetsTheInstallerAsItsOneArgumentInItsFolder) {
  auto runner = std::make_shared<FakeProcessRunner>([](const ProcessRequest& request) {
    if (request.on_started) request.on_started(0);
    return FakeProcessRunner::exited(0);
  });
  auto launcher = make_installer_launcher(runner, "/usr/local/bin/install-tovix");
  ASSERT_TRUE(launcher->open("/tmp/u/Tovix-1-setup.exe", "/tmp/u"));
  ASSERT_EQ(runner->requests.size(), 1u);
  EXPECT_EQ(runner->requests[0].executable, "/usr/local/bin/install-tovix");
  EXPECT_EQ(runner->requests[0].arguments, std::vector<std::string>{"/tmp/u/Tovix-1-setup.exe"});
  EXPECT_EQ(runner->requests[0].working_directory, std::filesystem::path("/tmp/u"));
}

TEST(InstallerLaunch, ACommandThatCannotStartFails) {
  auto runner = std::make_shared<FakeProcessRunner>();  // every run fails to start
  auto opened = make_installer_launcher(runner, "/nonexistent/installer")->open("/tmp/u/x.exe", "/tmp/u");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ElevatedLaunchError::Kind::failed);
}

}  // namespace
}  // namespace tovix::platform
