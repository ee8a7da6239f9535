// The priorities asked of Linux: nice values, real-time policies, the fair scheduler's slice and the limits on them.
#include "tovix/base/named_thread.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <thread>

namespace tovix {
namespace {

int own_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))); }

int own_policy() {
  int policy = SCHED_OTHER;
  sched_param param{};
  ::pthread_getschedparam(::pthread_self(), &policy, &param);
  return policy;
}

// The calling thread's fair-scheduler slice in nanoseconds (0 where the kernel has no slice of a thread's own).
std::uint64_t own_slice_ns() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return 0;
  return attr.runtime;
}

// Where the system allows it the calling thread runs ahead of ordinary ones; the rest of the process does not.
TEST(RaiseCurrentThreadPriority, ChangesOnlyTheCallingThreadAndNeverLowersIt) {
  const int main_before = own_nice();
  const int main_policy = own_policy();
  const std::uint64_t main_slice = own_slice_ns();
  int before = 0, after = 0, again = 0, policy = SCHED_OTHER;
  std::uint64_t slice_before = 0, slice_after = 0;
  ThreadPriority got = ThreadPriority::normal, got_again = ThreadPriority::normal;
  std::thread([&] {
    before = own_nice();
    slice_before = own_slice_ns();
    got = raise_current_thread_priority();
    after = own_nice();
    slice_after = own_slice_ns();
    policy = own_policy();
    got_again = raise_current_thread_priority();
    again = own_nice();
  }).join();
  EXPECT_EQ(got_again, got);
  EXPECT_EQ(again, after);
  switch (got) {
    case ThreadPriority::realtime:
      EXPECT_EQ(policy, SCHED_FIFO);
      break;
    case ThreadPriority::nice:
      EXPECT_LE(after, kLatencyNice);
      break;
    case ThreadPriority::normal:
      EXPECT_EQ(after, before);
      break;
  }
  // Any user gets the short slice, on a kernel that has slices of a thread's own (it reports the default one).
  if (slice_before != 0 && got != ThreadPriority::realtime) {
    EXPECT_EQ(slice_after, 100'000u);
  }
  EXPECT_EQ(own_nice(), main_before);
  EXPECT_EQ(own_policy(), main_policy);
  EXPECT_EQ(own_slice_ns(), main_slice);
}

// Takes CAP_SYS_NICE away from this process (a child's), so only its limits decide.
bool drop_sys_nice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_SYS_NICE);
  data[0].permitted &= ~(1u << CAP_SYS_NICE);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// What a user gets with only these limits, measured in a child process so the test's own rights stay as they are.
// Raising a limit needs CAP_SYS_RESOURCE: where the test lacks it, the cases above its limits are skipped.
TEST(RaiseCurrentThreadPriority, TakesNiceWhereTheLimitsAllowItAndNothingElse) {
  const struct {
    rlim_t rtprio;
    rlim_t nice;  // the nice value allowed is 20 minus this
    ThreadPriority expected;
  } cases[] = {
      // real-time rights are not used: the hot threads wake sooner at nice -10
      {99, 0, ThreadPriority::normal}, {99, 30, ThreadPriority::nice}, {0, 30, ThreadPriority::nice},
      {0, 20, ThreadPriority::normal}, {0, 0, ThreadPriority::normal},  // the limits an unprivileged user has by default
  };
  for (const auto& c : cases) {
    // Forked by hand, not spawned: the limits are dropped for good, so our own code runs under them in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit rtprio{c.rtprio, c.rtprio}, nice{c.nice, c.nice};
      if (!drop_sys_nice() || ::setrlimit(RLIMIT_RTPRIO, &rtprio) != 0 || ::setrlimit(RLIMIT_NICE, &nice) != 0) {
        ::_exit(100);  // this test process may not set these limits
      }
      ThreadPriority got = ThreadPriority::normal;
      bool short_slice = true;
      std::thread([&] {
        const bool has_slices = own_slice_ns() != 0;
        got = raise_current_thread_priority();
        short_slice = !has_slices || own_slice_ns() == 100'000;
      }).join();
      ::_exit(short_slice ? static_cast<int>(got) : 101);  // the short slice needs no rights
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) {
      std::printf("limits rtprio=%llu nice=%llu cannot be set here; case skipped\n",
                  static_cast<unsigned long long>(c.rtprio), static_cast<unsigned long long>(c.nice));
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.expected)) << "rtprio=" << c.rtprio << " nice=" << c.nice;
  }
}

}  // namespace
}  // namespace tovix
