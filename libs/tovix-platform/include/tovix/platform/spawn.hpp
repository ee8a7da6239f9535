#pragma once
// Starting another program: the one place that calls posix_spawn. The caller says what the child gets (its output,
// descriptors handed to it, its environment and folder, a process group or session of its own, its signals and
// scheduling); standard input is /dev/null unless the caller hands one over, and no other descriptor of ours
// reaches the child, whether or not it was opened close-on-exec (Asio opens its sockets without), so a child that
// outlives us keeps none of our ports or pipes. The process runner (a tool run to its end, outputs captured) and the
// shell's browser and URL opener start theirs here.
//
//   auto spawned = platform::spawn({.argv = {"/usr/bin/tool", "--flag"}, .stdout_fd = out, .stderr_fd = err});
//   if (!spawned) ...  // "spawn_failed", message the system's text: "No such file or directory (os error 2)"
//   auto status = platform::wait_for_exit(spawned->pid);  // the wait status, or "wait_failed"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tovix/base/error.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix::platform {

// For SpawnRequest::stdout_fd and stderr_fd: the child writes where we do.
inline constexpr int kSharedOutput = -1;
// For SpawnRequest::stdout_fd and stderr_fd: the child writes to /dev/null.
inline constexpr int kNullOutput = -2;

enum class ChildGroup {
  ours,         // the child stays in our process group
  own_group,    // a group of its own: a terminal's Ctrl+C then reaches only us, and we end the child in order
  own_session,  // a session of its own: no terminal or group ties it to us (a program that must outlive us)
};

// A child takes its scheduling and nice value from the thread that starts it.
enum class ChildPriority {
  inherited,  // as the calling thread has them
  // Ordinary scheduling and nice value whatever the calling thread has: a thread on the key's way runs real-time or
  // at a raised nice value, and a program it starts must not inherit that.
  ordinary,
  // Ordinary scheduling at the nice value kLatencyNice where the system allows it: the child and everything it
  // starts run ahead of ordinary work (the browser, whose processes carry every key to us).
  raised,
};

struct SpawnRequest {
  // argv[0] is the program: a path, or with `search_path` a name looked up on PATH.
  std::vector<std::string> argv{};
  bool search_path = false;
  // A descriptor of ours that becomes the child's standard input (a pipe a test rig's client reads its orders from);
  // none: /dev/null.
  std::optional<int> stdin_fd{};
  // Descriptors of ours that become the child's standard output and error, or kSharedOutput / kNullOutput.
  int stdout_fd = kSharedOutput;
  int stderr_fd = kSharedOutput;
  // Become the child's descriptors 3, 4, … in this order (the browser's DevTools pipe); each must lie above 2 + their
  // count, so that moving one never overwrites another.
  std::vector<int> inherited_fds{};
  // The child's whole environment, "NAME=value" each; none: ours.
  std::optional<std::vector<std::string>> environment{};
  // None: our working folder.
  std::optional<std::filesystem::path> working_directory{};
  ChildGroup group = ChildGroup::ours;
  // Every signal at its default disposition and none blocked in the child, whatever we ignore or block (an ignored
  // SIGPIPE, a signal blocked for a thread that waits for it). Otherwise the child keeps our mask and what we ignore.
  bool default_signals = false;
  ChildPriority priority = ChildPriority::inherited;
};

struct Spawned {
  pid_t pid = 0;
  ThreadPriority priority = ThreadPriority::normal;  // what the child got
};

// Starts the program; the caller reaps it (wait_for_exit, or reap_in_background). Fails with "spawn_failed" and the
// system's text ("No such file or directory (os error 2)", its number in `os_error`), or a text saying which part
// of the request is wrong.
Result<Spawned> spawn(const SpawnRequest& request);

// waitpid, again after a signal: the child's wait status, or "wait_failed" with the system's text (ECHILD when
// SIGCHLD is ignored and the system reaped the child itself: its exit status is then lost).
Result<int> wait_for_exit(pid_t pid);

// Waits until `pid` has ended but leaves it unreaped, so that its number is not yet free for another process.
void wait_for_end(pid_t pid);

// A thread of its own reaps `pid` when it ends, so that a child nobody waits for leaves no zombie behind. Where the
// system refuses the thread, the child stays unreaped until we end.
void reap_in_background(pid_t pid);

}  // namespace tovix::platform
