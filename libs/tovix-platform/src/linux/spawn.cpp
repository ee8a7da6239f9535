#include "tovix/platform/spawn.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovix::shell {
namespace {

// A child takes its nice value from the thread that starts it. The calling thread lowers its own for the start
// and takes its old one back after it (raising a nice value is always allowed, lowering it needs the rights).
class NiceForSpawn {
 public:
  explicit NiceForSpawn(bool wanted) : thread_(static_cast<id_t>(::syscall(SYS_gettid))) {
    errno = 0;
    old_ = ::getpriority(PRIO_PROCESS, thread_);
    if (errno != 0) return;
    if (wanted && old_ > kLatencyNice) {
      changed_ = ::setpriority(PRIO_PROCESS, thread_, kLatencyNice) == 0;
      raised_ = changed_;
    } else if (wanted) {
      raised_ = true;  // already there
    } else if (old_ < 0) {
      changed_ = ::setpriority(PRIO_PROCESS, thread_, 0) == 0;  // a hot thread's nice is not for its children
    }
  }
  ~NiceForSpawn() {
    if (changed_) (void)::setpriority(PRIO_PROCESS, thread_, old_);
  }
  NiceForSpawn(const NiceForSpawn&) = delete;
  NiceForSpawn& operator=(const NiceForSpawn&) = delete;

  bool raised() const { return raised_; }

 private:
  id_t thread_;
  int old_ = 0;
  bool changed_ = false;
  bool raised_ = false;
};

}  // namespace

Result<Spawned> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return fail("spawn_failed", "no program");
  const int first_free = STDERR_FILENO + 1 + int(options.inherited_fds.size());
  for (int fd : options.inherited_fds)
    if (fd < first_free) return fail("spawn_failed", "a descriptor to hand over lies where another one goes");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.output_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.output_fd, STDERR_FILENO);
  }
  for (std::size_t i = 0; i < options.inherited_fds.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, options.inherited_fds[i], STDERR_FILENO + 1 + int(i));
  // Sockets (Asio opens them without close-on-exec) and pipes of ours must not live on in a child that may outlive
  // us, a browser or what the opener starts, keeping our ports taken.
  posix_spawn_file_actions_addclosefrom_np(&actions, first_free);
  short flags = 0;
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // A thread on the key's way runs real-time; a program it starts must not inherit that.
  const sched_param ordinary{0};
  posix_spawnattr_setschedpolicy(&attributes, SCHED_OTHER);
  posix_spawnattr_setschedparam(&attributes, &ordinary);
  flags |= POSIX_SPAWN_SETSCHEDULER;
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = 0;
  int rc = 0;
  bool raised = false;
  {
    NiceForSpawn nice(options.raised_priority);
    raised = nice.raised();
    rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("spawn_failed", argv[0] + ": " + std::strerror(rc));
  return Spawned{pid, raised ? ThreadPriority::nice : ThreadPriority::normal};
}

bool reap(pid_t pid) {
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return done == pid;
}

void wait_for_end(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

Result<pid_t> spawn_detached(const std::vector<std::string>& argv) {
  auto spawned = spawn_process(argv);
  if (!spawned) return std::unexpected(spawned.error());
  try {
    std::thread([pid = spawned->pid] { reap(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to wait for it: the child runs all the same and stays unreaped until the program ends.
  }
  return spawned->pid;
}

}  // namespace tovix::shell
