#pragma once
// Starting helper programs (the browser, the URL opener) from an argument vector, never through a shell.

#include <string>
#include <vector>

#include <sys/types.h>

#include "tovix/base/error.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix::shell {

struct SpawnOptions {
  int output_fd = -1;           // becomes the child's standard output and error; -1 keeps ours
  bool own_process_group = false;  // a terminal's Ctrl+C then reaches only us, and we end the child in order
  // The child and everything it starts run at the nice value kLatencyNice where the system allows it (the browser,
  // whose network service and renderer carry every key to us).
  bool raised_priority = false;
  // Become the child's descriptors 3, 4, … in this order (the browser's DevTools pipe); each must be above 2 + their
  // count, so that moving one never overwrites another. Every other descriptor of ours is closed in the child.
  std::vector<int> inherited_fds;
};

struct Spawned {
  pid_t pid = 0;
  ThreadPriority priority = ThreadPriority::normal;  // what the child got
};

// Starts argv[0] (searched on PATH) with `argv` and standard input from /dev/null, always under ordinary
// (not real-time) scheduling, whatever the calling thread has. The caller reaps it.
Result<Spawned> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Starts argv[0] like spawn_process; a background thread reaps it when it ends.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv);

// waitpid that retries on EINTR; true when `pid` was reaped.
bool reap(pid_t pid);

// Waits until `pid` has ended but leaves it unreaped, so that its number is not yet free for another process.
void wait_for_end(pid_t pid);

}  // namespace tovix::shell
