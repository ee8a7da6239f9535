// The flush thread's scheduling on Linux, when the system grants no real-time priority.

// Thread suites (the tsan preset runs them): PreciseWaiter

#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "capture/tick_pacer.hpp"

namespace tovix_lib::capture {
namespace {

// The kernel's sched_attr, as the waiter reads it.
struct Attr {
  std::uint32_t size, policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};

// In a child process that has given up every right to real-time priority, as an ordinary user runs: the flush
// thread cannot have SCHED_FIFO, so it must ask the fair scheduler for the short slice that lets a waking tick
// preempt, keeping its policy and its nice value, and its timer slack must be 1 µs.
TEST(PreciseWaiter, AnOrdinaryUsersFlushThreadAsksForAShortFairSliceAndKeepsItsNice) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_RTPRIO, &none) != 0 || ::setpriority(PRIO_PROCESS, 0, 5) != 0) ::_exit(10);
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(11);
    }
    Attr before{};
    if (::syscall(SYS_sched_getattr, 0, &before, sizeof before, 0) != 0) ::_exit(12);
    if (before.runtime == 0) ::_exit(77);  // a kernel without fair slices (before 6.12)
    PreciseWaiter().begin_thread();
    Attr after{};
    if (::syscall(SYS_sched_getattr, 0, &after, sizeof after, 0) != 0) ::_exit(12);
    if (after.policy != SCHED_OTHER) ::_exit(20);
    if (after.nice != 5) ::_exit(21);
    if (after.runtime != 100'000) ::_exit(22);
    if (::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0) != 1000) ::_exit(23);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this kernel has no fair-scheduler slices";
  // 20: not SCHED_OTHER, 21: nice changed, 22: the slice was not shortened, 23: timer slack not 1 µs.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovix_lib::capture
