/*
 * Starts programs with posix_spawn and collects their exit status. A pid from spawn_process stays
 * the caller's to hand to reap, while spawn_detached gives that duty to a thread of its own.
 */
#include "child_process.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovix::shell {

Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return fail("spawn_failed", "no program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The vector must end in a null pointer; the others borrow the strings of `argv`.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.output_fd >= 0) {
    // The duplicates on 1 and 2 lose close-on-exec, so a descriptor opened with it still serves as
    // the child's output.
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, STDERR_FILENO);
  }
  if (options.own_process_group) {
    // Group 0 makes the child's own pid its group id; without the flag the attribute is ignored.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number, so errno is not consulted.
  if (rc != 0) return fail("spawn_failed", argv[0] + ": " + std::strerror(rc));
  return pid;
}

bool reap(pid_t pid) {
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  // Any error but EINTR, such as ECHILD for a pid already reaped, leaves -1 here and gives false.
  return done == pid;
}

Result<pid_t> spawn_detached(const std::vector<std::string>& argv) {
  auto pid = spawn_process(argv);
  if (!pid) return pid;
  std::thread([pid = *pid] { reap(pid); }).detach();
  return pid;
}

}  // namespace tovix::shell
