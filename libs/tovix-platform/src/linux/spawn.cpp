#include "tovix/platform/spawn.hpp"

#include <cerrno>
#include <csignal>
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

namespace tovix::platform {
namespace {

// A child takes its nice value from the thread that starts it. The calling thread lowers its own for the start
// and takes its old one back after it (raising a nice value is always allowed, lowering it needs the rights).
class NiceForSpawn {
 public:
  explicit NiceForSpawn(ChildPriority wanted) : thread_(static_cast<id_t>(::syscall(SYS_gettid))) {
    if (wanted == ChildPriority::inherited) return;
    errno = 0;
    old_ = ::getpriority(PRIO_PROCESS, thread_);
    if (errno != 0) return;
    if (wanted == ChildPriority::raised && old_ > kLatencyNice) {
      changed_ = ::setpriority(PRIO_PROCESS, thread_, kLatencyNice) == 0;
      raised_ = changed_;
    } else if (wanted == ChildPriority::raised) {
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

// The spawn's file actions and attributes, released on every path out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void add_output(posix_spawn_file_actions_t& actions, int fd, int target) {
  if (fd == kNullOutput) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  } else if (fd != kSharedOutput) {
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  }
}

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<Spawned> spawn(const SpawnRequest& request) {
  if (request.argv.empty()) return fail("spawn_failed", "no program");
  const int first_free = STDERR_FILENO + 1 + int(request.inherited_fds.size());
  for (int fd : request.inherited_fds)
    if (fd < first_free) return fail("spawn_failed", "a descriptor to hand over lies where another one goes");

  SpawnSetup setup;
  if (request.stdin_fd)
    posix_spawn_file_actions_adddup2(&setup.actions, *request.stdin_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  add_output(setup.actions, request.stdout_fd, STDOUT_FILENO);
  add_output(setup.actions, request.stderr_fd, STDERR_FILENO);
  for (std::size_t i = 0; i < request.inherited_fds.size(); ++i)
    posix_spawn_file_actions_adddup2(&setup.actions, request.inherited_fds[i], STDERR_FILENO + 1 + int(i));
  // Sockets (Asio opens them without close-on-exec) and pipes of ours must not live on in a child that may outlive
  // us, keeping our ports taken.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free);
  if (request.working_directory)
    posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_directory->c_str());

  short flags = 0;
  if (request.group == ChildGroup::own_group) {
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (request.group == ChildGroup::own_session) {
    flags |= POSIX_SPAWN_SETSID;
  }
  if (request.default_signals) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  }
  if (request.priority != ChildPriority::inherited) {
    const sched_param ordinary{0};
    posix_spawnattr_setschedpolicy(&setup.attributes, SCHED_OTHER);
    posix_spawnattr_setschedparam(&setup.attributes, &ordinary);
    flags |= POSIX_SPAWN_SETSCHEDULER;
  }
  posix_spawnattr_setflags(&setup.attributes, flags);

  auto argv = pointers(request.argv);
  const auto envp = request.environment ? pointers(*request.environment) : std::vector<char*>{};
  char* const* env = request.environment ? envp.data() : environ;
  pid_t pid = 0;
  int rc = 0;
  bool raised = false;
  {
    NiceForSpawn nice(request.priority);
    raised = nice.raised();
    rc = request.search_path ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), env)
                             : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), env);
  }
  if (rc != 0) return fail_os("spawn_failed", rc);
  return Spawned{pid, raised ? ThreadPriority::nice : ThreadPriority::normal};
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_os("wait_failed", errno);
  }
  return status;
}

void wait_for_end(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_for_exit(pid); }).detach();
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): nothing else can wait for it
    // No thread to wait for it: the child runs all the same and stays unreaped until we end.
  }
}

}  // namespace tovix::platform
