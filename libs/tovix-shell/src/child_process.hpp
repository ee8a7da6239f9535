#pragma once
// Starting helper programs (the browser, the URL opener) from an argument vector, never through a shell.

#include <string>
#include <vector>

#include <sys/types.h>

#include "tovix/base/error.hpp"

namespace tovix::shell {

struct SpawnOptions {
  int output_fd = -1;           // becomes the child's standard output and error; -1 keeps ours
  bool own_process_group = false;  // a terminal's Ctrl+C then reaches only us, and we end the child in order
};

// Starts argv[0] (searched on PATH) with `argv` and standard input from /dev/null. The caller reaps it.
Result<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv[0] like spawn_process; a background thread reaps it when it ends.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv);

// waitpid that retries on EINTR; true when `pid` was reaped.
bool reap(pid_t pid);

}  // namespace tovix::shell
