// The machine's installer launcher: a downloaded file runs only through the command its owner set.

#include "tovix/platform/installer_launch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tovix/base/testing/eventually.hpp"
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

TEST(InstallerLaunch, TheSetCommandGetsTheInstallerAsItsOneArgumentInItsFolderDetached) {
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
  EXPECT_TRUE(runner->requests[0].detached);
}

TEST(InstallerLaunch, ACommandThatCannotStartFails) {
  auto runner = std::make_shared<FakeProcessRunner>();  // every run fails to start
  auto opened = make_installer_launcher(runner, "/nonexistent/installer")->open("/tmp/u/x.exe", "/tmp/u");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ElevatedLaunchError::Kind::failed);
}

// The real launcher on the real runner, in a process that exits at once, as the program does after the launch: a
// stand-in installer that prints, sleeps, prints again and then writes a marker with its session id must live on.
TEST(InstallerLaunch, TheInstallerOutlivesTheProgramInASessionOfItsOwn) {
  const auto dir = std::filesystem::temp_directory_path() / ("tovix-installer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "install.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho starting\necho warning >&2\nsleep 1\necho still here\nawk '{print $6}' /proc/$$/stat > \"$1.done\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto installer = dir / "Tovix-2-setup.exe";
  // Forked by hand, not spawned: the launcher under test runs in a program of its own, which ends before the installer.
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    auto opened = make_installer_launcher(make_process_runner(), script)->open(installer, dir);
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto marker = dir / "Tovix-2-setup.exe.done";
  const auto written = [&] {
    std::error_code ec;
    return std::filesystem::file_size(marker, ec) > 0 && !ec;
  };
  ASSERT_TRUE(tovix::eventually(written)) << "the installer died with the program";
  std::ifstream in(marker);
  pid_t session = 0;
  in >> session;
  EXPECT_NE(session, 0);
  EXPECT_NE(session, ::getsid(0)) << "the installer runs in a session of its own";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovix::platform
