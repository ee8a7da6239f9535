/*
 * Exercises the elevated launcher and the background start with real child processes, and with a
 * scripted runner where the request itself is to be inspected. A probe that says true sends the
 * program straight to the runner; one that says false puts a consent program in front, played here
 * by small shell scripts in a temporary folder. Waits and program lengths are set far apart, so
 * that the event under test, not the clock, decides each result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tovix/platform/background_process.hpp"
#include "tovix/platform/elevated_launch.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/platform/fake/fake_elevation.hpp"
#include "tovix/platform/fake/fake_process_runner.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;
using Kind = ElevatedLaunchError::Kind;

// The name holds only the process id, so tests in one process share the path: each folder must be
// gone before the next test makes its own.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("tovix-elevate-" + std::to_string(::getpid()));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

fs::path write_script(const fs::path& file, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before anything can run it.
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

bool wait_for_file(const fs::path& file) {
  return tovix::eventually([&] { return fs::exists(file); });
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A program that ends only once the test lets it: it waits for a line on its named pipe, the script's path and ".go".
struct HeldProgram {
  // The shell blocks while opening the pipe until a writer comes, so what stands in `after` cannot
  // run before release. The pipe's name matches because the script is started by its full path,
  // which is then its $0.
  HeldProgram(const fs::path& file, const std::string& before, const std::string& after)
      : script(write_script(file, before + "\nread go < \"$0.go\"\n" + after)), gate(file.string() + ".go") {
    ::mkfifo(gate.c_str(), 0600);
  }
  // Once the program waits at its pipe.
  void release() {
    int fd = -1;
    // A non-blocking open for writing fails while nobody has the pipe open for reading, so success
    // proves that the program has reached its read. If it never does, nothing is written.
    if (!tovix::eventually([&] { return (fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) return;
    (void)!::write(fd, "\n", 1);
    ::close(fd);
  }

  fs::path script;
  fs::path gate;
};

TEST(ElevatedLaunch, WithTheRightsAlreadyTheProgramStartsDirectlyInItsFolderAndIsLeftRunning) {
  TempFolder dir;
  const fs::path out = dir.path / "ran";
  // The script renames its output into place, so the test never reads half of it.
  HeldProgram program(dir.path / "installer", "printf '%s|' \"$(pwd)\" \"$@\" > \"$0.part\"",
                      "mv \"$0.part\" " + out.string());
  auto launcher = make_elevated_launcher(std::shared_ptr<ProcessRunner>(make_process_runner()),
                                         std::make_shared<FakeElevationProbe>(true));
  // Launched on another thread so that a launch that wrongly waits shows as a time-out here
  // instead of hanging the test.
  auto launching = std::async(std::launch::async, [&] {
    return launcher->launch({program.script, {"a b", "--x"}, dir.path, true});
  });
  // The program cannot end before it is released: a launch that waited for its end would not have returned.
  const bool returned = launching.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before the assertion: leaving the test early would otherwise block, as the future
  // from std::async waits for its task when destroyed.
  program.release();
  ASSERT_TRUE(returned) << "launch waited for the end";
  auto launched = launching.get();
  ASSERT_TRUE(launched.has_value()) << launched.error().description;
  ASSERT_TRUE(wait_for_file(out));
  // printf repeats its format for each argument, so the folder and the two arguments give three
  // fields; "a b" in one field shows that it was not split.
  EXPECT_EQ(read_file(out), dir.path.string() + "|a b|--x|");
}

TEST(ElevatedLaunch, StartFailuresAndDeadlinesComeBackAsTheirKinds) {
  TempFolder dir;
  auto launcher = make_elevated_launcher(std::shared_ptr<ProcessRunner>(make_process_runner()),
                                         std::make_shared<FakeElevationProbe>(true));
  auto missing = launcher->launch({dir.path / "nothing", {}, std::nullopt, true});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, Kind::failed);
  // ENOENT from the real runner's failed start, carried through the background start into the
  // launch error.
  EXPECT_EQ(missing.error().system_code, 2);

  // The number comes from the runner's error, whatever its text says.
  auto refusing = std::make_shared<FakeProcessRunner>();
  refusing->handler = [](const ProcessRequest&) -> Result<ProcessOutcome> {
    return std::unexpected(Error{"spawn_failed", "refused (os error 99)", EACCES});
  };
  auto refused = make_elevated_launcher(refusing, std::make_shared<FakeElevationProbe>(true))
                     ->run({dir.path / "tool", {}, std::nullopt, false}, std::chrono::seconds(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().system_code, EACCES);
  EXPECT_EQ(refused.error().description, "refused (os error 99)");

  // Refused while the request is being translated, before the runner is asked.
  auto relative = launcher->launch({"installer", {}, std::nullopt, true});
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().kind, Kind::failed);

  const fs::path slow = write_script(dir.path / "slow", "sleep 5");
  // The script sleeps 5 seconds against a deadline of 100 ms, so the runner's "process_timeout"
  // must come back as timed_out.
  auto overran = launcher->run({slow, {}, std::nullopt, false}, std::chrono::milliseconds(100));
  ASSERT_FALSE(overran.has_value());
  EXPECT_EQ(overran.error().kind, Kind::timed_out);

  const fs::path quick = write_script(dir.path / "quick", "exit 1");
  EXPECT_TRUE(launcher->run({quick, {}, std::nullopt, false}, std::chrono::milliseconds(5000)).has_value())
      << "an elevated run does not judge the exit status";
}

TEST(ElevatedLaunch, WithoutTheRightsTheConsentProgramRunsItAndItsRefusalsAreNamed) {
  TempFolder dir;
  // This script is never run, since the runner is a fake, but it must exist and be executable to
  // pass the launcher's access check.
  const fs::path consent = write_script(dir.path / "pkexec", "exit 0");
  auto runner = std::make_shared<FakeProcessRunner>();
  int status = 0;
  // The status is captured by reference, so the loop below changes the answer of the same runner
  // and launcher.
  runner->handler = [&](const ProcessRequest&) -> Result<ProcessOutcome> { return FakeProcessRunner::exited(status); };
  auto launcher = make_elevated_launcher(runner, std::make_shared<FakeElevationProbe>(false), consent);

  ASSERT_TRUE(launcher->run({"/opt/tool/helper", {"bind", "--dry-run"}, dir.path, false}, std::chrono::seconds(1)));
  ASSERT_EQ(runner->requests.size(), 1u);
  EXPECT_EQ(runner->requests[0].executable, consent);
  // The program's path goes in front of its own arguments, so the consent program receives the
  // whole command line to run.
  EXPECT_EQ(runner->requests[0].arguments, (std::vector<std::string>{"/opt/tool/helper", "bind", "--dry-run"}));
  EXPECT_EQ(runner->requests[0].working_directory, dir.path);
  EXPECT_EQ(runner->requests[0].deadline, std::chrono::milliseconds(1000));

  struct Case {
    int status;
    Kind kind;
  };
  // With the consent program in front, the exit status is read as its verdict: 126 is a dismissed
  // prompt, 127 a missing authorisation.
  for (const Case& c : {Case{126, Kind::cancelled}, Case{127, Kind::failed}}) {
    status = c.status;
    auto refused = launcher->run({"/opt/tool/helper", {}, std::nullopt, false}, std::chrono::seconds(1));
    ASSERT_FALSE(refused.has_value()) << c.status;
    EXPECT_EQ(refused.error().kind, c.kind) << c.status;
  }

  // No file has this name, so the access check fails with ENOENT, which is the 2 expected below,
  // and no process is requested.
  auto no_consent = make_elevated_launcher(runner, std::make_shared<FakeElevationProbe>(false), dir.path / "none");
  auto failed = no_consent->launch({"/opt/tool/installer", {}, std::nullopt, true});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, Kind::failed);
  EXPECT_EQ(failed.error().system_code, 2);
}

TEST(ElevatedLaunch, ALaunchThroughTheConsentProgramLearnsADeclinedPromptAndReturnsOnConsent) {
  TempFolder dir;
  auto runner = std::shared_ptr<ProcessRunner>(make_process_runner());
  // Each call rewrites the same script, so a launcher has to be used before the next one is made.
  const auto launcher_with = [&](const std::string& consent_body, std::chrono::milliseconds wait) {
    return make_elevated_launcher(runner, std::make_shared<FakeElevationProbe>(false),
                                  write_script(dir.path / "pkexec", consent_body), wait);
  };
  const ElevatedLaunchRequest installer{"/bin/sleep", {"3"}, dir.path, true};

  // Dismissed or refused: pkexec ends with its own status while the launch still waits.
  struct Case {
    int status;
    Kind kind;
  };
  for (const Case& c : {Case{126, Kind::cancelled}, Case{127, Kind::failed}}) {
    // The script ends at once and the wait is 10 seconds, so the error can only come from the exit
    // status; a wait that ran out would report success.
    auto refused = launcher_with("exit " + std::to_string(c.status), std::chrono::seconds(10))->launch(installer);
    ASSERT_FALSE(refused.has_value()) << c.status;
    EXPECT_EQ(refused.error().kind, c.kind) << c.status;
    EXPECT_EQ(refused.error().system_code, c.status);
  }

  // Consent: the process becomes the program, and the launch returns while the program runs. Neither the program's
  // end nor the end of the wait comes within the test's wait for the launch: only the consent can end it.
  const ElevatedLaunchRequest long_installer{"/bin/sleep", {"30"}, dir.path, true};
  // exec replaces the shell with sleep under the same process id, as pkexec does after consent, so
  // the launcher sees the program behind that id change.
  auto consented = launcher_with("exec \"$@\"", std::chrono::seconds(60));
  auto launching = std::async(std::launch::async, [&] { return consented->launch(long_installer); });
  ASSERT_EQ(launching.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "waited for the program's end";
  ASSERT_TRUE(launching.get());

  // A prompt still open when the wait is over: reported as launched, since its answer cannot be learned.
  ASSERT_TRUE(launcher_with("sleep 3", std::chrono::milliseconds(200))->launch(installer));
}

TEST(BackgroundProcess, TheEndIsReportedOnceOnItsThreadAndAFailedStartOnlyToTheCaller) {
  std::shared_ptr<ProcessRunner> runner = make_process_runner();
  // A promise takes one value only: a second report would throw on the background thread.
  std::promise<Result<ProcessOutcome>> ended;
  ProcessRequest request{"/bin/sh", {"-c", "printf hi; exit 4"}};
  auto started = run_in_background(runner, request, "bg-test",
                                   [&](Result<ProcessOutcome> end) { ended.set_value(std::move(end)); });
  ASSERT_TRUE(started.has_value()) << started.error();
  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto end = future.get();
  ASSERT_TRUE(end.has_value());
  // A non-zero status is still an outcome, not an error; errors are for runs that the runner could
  // not carry out.
  EXPECT_EQ(end->exit_code, 4);
  EXPECT_EQ(end->stdout_bytes, "hi");

  // The failure is the caller's answer: the thread settles that before the call returns, so no end follows.
  auto called = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared with the callback, so it stays valid even if the detached thread outlives
  // this test.
  auto failed = run_in_background(runner, {"/nonexistent/tool", {}}, "bg-test", [called](auto) { *called = true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "spawn_failed");
  EXPECT_FALSE(*called);
}

}  // namespace
}  // namespace tovix::platform
