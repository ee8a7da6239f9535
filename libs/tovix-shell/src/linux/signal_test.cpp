// A program on the shell that gets SIGTERM ends through the exit event, like a requested exit.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tovix/platform/spawn.hpp"

extern char** environ;

namespace {

TEST(ShellSignals, SigtermEndsTheProgramThroughTheExitEvent) {
  int out[2];
  // Close-on-exec keeps the test's own descriptors out of the child. The write end is also closed
  // here after the spawn, or the read loop would never see the end of the output.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> env_text{"TOVIX_WINDOW_HOST=none"};
  // An inherited setting of this variable is dropped so that the one above is the only one.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TOVIX_WINDOW_HOST=", 0) != 0) env_text.emplace_back(*e);
  auto spawned = tovix::platform::spawn(
      {.argv = {TOVIX_SHELL_FIXTURE_PROGRAM}, .stdout_fd = out[1], .environment = std::move(env_text)});
  ::close(out[1]);
  ASSERT_TRUE(spawned) << spawned.error().message;
  const pid_t pid = spawned->pid;

  FILE* lines = ::fdopen(out[0], "r");
  std::vector<std::string> seen;
  char buffer[4096];
  bool signalled = false;
  while (std::fgets(buffer, sizeof buffer, lines)) {
    if (buffer[0] != '{') continue;  // the shell's own log lines
    seen.emplace_back(buffer);
    if (!signalled && seen.back() == "{\"runEvent\":\"ready\"}\n") {
      ::kill(pid, SIGTERM);
      signalled = true;
    }
  }
  std::fclose(lines);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(signalled);
  // A program killed by SIGTERM's default action would fail here, as it would count as signalled
  // and not as exited.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Must be an ASSERT: with a single line, size() - 2 would wrap round.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2], "{\"runEvent\":\"exitRequested\"}\n");
  EXPECT_EQ(seen.back(), "{\"runEvent\":\"exit\"}\n");
}

}  // namespace
