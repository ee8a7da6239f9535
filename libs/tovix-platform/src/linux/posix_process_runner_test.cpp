/*
 * Starts real programs, mostly /bin/sh scripts, through the runner and checks the exit status or
 * signal, the captured or streamed output, or the error code of a run that failed. A test fills in
 * a ProcessRequest, often through shell(), and passes it to run(), which blocks until the result
 * is known. Where the runner itself has to end the program, the call goes through
 * run_ended_by_the_runner, which reports a runner that merely waited.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {
namespace {

// The extra "sh" becomes the script's $0, so `args` begin at $1 and "$@" holds exactly them.
ProcessRequest shell(const std::string& script, std::vector<std::string> args = {}) {
  ProcessRequest request{"/bin/sh", {"-c", script, "sh"}};
  request.arguments.insert(request.arguments.end(), args.begin(), args.end());
  return request;
}

TEST(PosixProcessRunner, CapturesBothOutputsTheExitStatusAndPassesArgumentsUnchanged) {
  auto runner = make_process_runner();
  // printf repeats its format for each argument, so the empty last one shows as a second closing
  // bar; $HOME must come out unexpanded.
  auto run = runner->run(shell(R"(printf '%s|' "$@"; printf 'oops' >&2; exit 7)", {"a b", "$HOME", "\"q\"", ""}));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_FALSE(run->signal);
  EXPECT_EQ(run->stdout_bytes, "a b|$HOME|\"q\"||");
  EXPECT_EQ(run->stderr_bytes, "oops");
}

TEST(PosixProcessRunner, StreamsGoToTheirHooksWhileTheProgramRunsAndStartIsAnnouncedFirst) {
  auto runner = make_process_runner();
  std::vector<std::string> events;
  std::string out, err;
  // The program waits for its own first piece to have been seen: only a hook called during the run sees it.
  const std::filesystem::path seen = std::filesystem::temp_directory_path() /
                                     ("tovix-runner-seen-" + std::to_string(::getpid()));
  // A leftover file would end the script's wait before any hook had run.
  std::filesystem::remove(seen);
  // The loop gives up after 500 sleeps of 0.01 s, so a hook that is not called during the run
  // cannot hang the test.
  auto request = shell(R"(printf 'one\n'; printf 'e1' >&2; i=0; while [ ! -e "$1" ] && [ $i -lt 500 ]; do
                          sleep 0.01; i=$((i+1)); done; printf 'two'; exit 3)",
                       {seen.string()});
  request.on_started = [&](int) { events.push_back("started"); };
  request.on_stdout = [&](std::string_view piece) {
    // `out` is still empty only at the first piece, so the file is made once, before the piece is
    // appended.
    if (out.empty()) std::ofstream(seen).put('x');
    out.append(piece);
    events.push_back("out");
  };
  request.on_stderr = [&](std::string_view piece) { err.append(piece); };
  auto run = runner->run(request);
  std::filesystem::remove(seen);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(out, "one\ntwo");
  EXPECT_EQ(err, "e1");
  // Output handed to a hook is not collected in the outcome as well.
  EXPECT_EQ(run->stdout_bytes, "");
  EXPECT_EQ(run->stderr_bytes, "");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "started");

  // A program that cannot start announces nothing.
  bool started = false;
  ProcessRequest missing{"/nonexistent/tool", {}};
  missing.on_started = [&](int) { started = true; };
  EXPECT_FALSE(runner->run(missing).has_value());
  EXPECT_FALSE(started);
}

TEST(PosixProcessRunner, StandardInputIsEmptyAndLargeOutputsDoNotStall) {
  auto runner = make_process_runner();
  // Without arguments cat copies its standard input until it ends, so an inherited terminal would
  // keep it waiting.
  auto cat = runner->run({"/bin/cat", {}});
  ASSERT_TRUE(cat.has_value()) << cat.error();
  EXPECT_EQ(cat->exit_code, 0);
  EXPECT_EQ(cat->stdout_bytes, "");

  // Far beyond a pipe's buffer on both streams at once, stderr first.
  auto big = runner->run(shell("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero"));
  // A reader that took stdout to its end first would never get here: head blocks on the full
  // stderr pipe before the script writes to stdout.
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ(big->stdout_bytes.size(), 1048576u);
  EXPECT_EQ(big->stderr_bytes.size(), 1048576u);
}

TEST(PosixProcessRunner, OnlyAbsolutePathsOfExistingProgramsStart) {
  auto runner = make_process_runner();
  // Created below with mode 0644: with no execute bit at all, even root is refused with EACCES.
  const std::string not_executable =
      (std::filesystem::temp_directory_path() / ("tovix-runner-" + std::to_string(::getpid()))).string();
  ::close(::open(not_executable.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
  struct Case {
    std::string executable;
    const char* message_part;
  };
  // The first two are refused for being relative, although "sh" could be found on PATH; the others
  // are absolute and fail with ENOENT (2) and EACCES (13).
  const std::vector<Case> cases = {{"sh", "must be absolute"},
                                   {"bin/sh", "must be absolute"},
                                   {"/nonexistent/tool", "(os error 2)"},
                                   {not_executable, "(os error 13)"}};
  for (const Case& c : cases) {
    auto run = runner->run({c.executable, {}});
    ASSERT_FALSE(run.has_value()) << c.executable;
    EXPECT_EQ(run.error().code, "spawn_failed");
    EXPECT_NE(run.error().message.find(c.message_part), std::string::npos) << run.error().message;
  }
  std::filesystem::remove(not_executable);
}

// Runs `request` on a thread of its own and waits for its result at most 10 s, much less than the programs these
// tests start would run by themselves: a result within that wait came from the deadline or the limit.
Result<ProcessOutcome> run_ended_by_the_runner(ProcessRunner& runner, const ProcessRequest& request) {
  auto run = std::async(std::launch::async, [&] { return runner.run(request); });
  // This only records the failure. get() below still waits for the run to end, so the thread
  // cannot outlive the runner and request it holds by reference.
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    ADD_FAILURE() << "the run waited for the program's own end";
  return run.get();
}

TEST(PosixProcessRunner, DeadlineKillsTheProgram) {
  auto runner = make_process_runner();
  ProcessRequest request{"/bin/sleep", {"30"}};
  request.deadline = std::chrono::milliseconds(200);
  auto run = run_ended_by_the_runner(*runner, request);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().code, "process_timeout");

  // The other side of the rule: a deadline that is not reached leaves the result alone.
  request.deadline = std::chrono::seconds(20);
  request.arguments = {"0"};
  EXPECT_TRUE(runner->run(request).has_value());
}

TEST(PosixProcessRunner, AProgramThatClosesItsOutputsAndHangsStillMeetsTheDeadline) {
  auto runner = make_process_runner();
  // The first exec closes both outputs, so both pipes end while the process lives on as sleep
  // under the same pid; only its exit is left to wait for.
  ProcessRequest request = shell("exec >&- 2>&-; exec sleep 30");
  request.deadline = std::chrono::milliseconds(300);
  auto run = run_ended_by_the_runner(*runner, request);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().code, "process_timeout");
}

TEST(PosixProcessRunner, AnOutputOverTheLimitKillsTheProgram) {
  auto runner = make_process_runner();
  for (const char* script : {"head -c 200000 /dev/zero; exec sleep 30", "head -c 200000 /dev/zero >&2; sleep 30"}) {
    ProcessRequest request = shell(script);
    request.output_limit = 100000;
    // Longer than the helper's 10 s wait, so the deadline cannot stand in for the limit.
    request.deadline = std::chrono::seconds(20);
    auto run = run_ended_by_the_runner(*runner, request);
    ASSERT_FALSE(run.has_value()) << script;
    EXPECT_EQ(run.error().code, "output_too_large") << script;
  }
  ProcessRequest fits = shell("head -c 100000 /dev/zero");
  // The limit is inclusive: exactly 100000 bytes pass, as the runner stops only when a stream's
  // total would exceed it.
  fits.output_limit = 100000;
  auto run = runner->run(fits);
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->stdout_bytes.size(), 100000u);
}

TEST(PosixProcessRunner, ChildStartsCleanWithoutOurDescriptorsOrIgnoredSignals) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
  // inherit this.
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto runner = make_process_runner();
  auto fds = runner->run(shell("ls /proc/$$/fd"));
  auto piped = runner->run(shell("kill -PIPE $$; echo survived"));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave SIGPIPE
  // ignored for later tests.
  std::signal(SIGPIPE, old_pipe);
  ::close(leaked);
  ASSERT_TRUE(fds.has_value()) << fds.error();
  // An inherited descriptor beyond the three standard ones would add a line here.
  EXPECT_EQ(fds->stdout_bytes, "0\n1\n2\n");
  ASSERT_TRUE(piped.has_value()) << piped.error();
  EXPECT_EQ(piped->signal, SIGPIPE) << "SIGPIPE must not stay ignored in the child: " << piped->stdout_bytes;
}

TEST(PosixProcessRunner, SignalsEnvironmentAndWorkingFolder) {
  auto runner = make_process_runner();
  auto killed = runner->run(shell("kill -9 $$"));
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->signal, SIGKILL);
  // A death by signal fills both fields; the exit code follows the shell's convention, here 128 +
  // 9 = 137.
  EXPECT_EQ(killed->exit_code, 128 + SIGKILL);

  ::setenv("TOVIX_RUNNER_REMOVED", "present", 1);
  // ${NAME-unset} gives "unset" only for a variable that does not exist, so one merely set to
  // empty would fail the test.
  ProcessRequest request = shell(R"(echo "$TOVIX_RUNNER_SET|${TOVIX_RUNNER_REMOVED-unset}"; pwd)");
  // A value sets the variable; nullopt drops the one the child would otherwise inherit from this
  // process.
  request.environment = {{"TOVIX_RUNNER_SET", "v"}, {"TOVIX_RUNNER_REMOVED", std::nullopt}};
  request.working_directory = "/";
  auto run = runner->run(request);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes, "v|unset\n/\n");
}

}  // namespace
}  // namespace tovix::platform
