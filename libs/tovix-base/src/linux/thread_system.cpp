#include "tovix/base/named_thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tovix {
namespace {

// The kernel's sched_attr (glibc of this vintage has no wrapper for it).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};
constexpr std::uint64_t kResetOnFork = 0x01;
constexpr std::uint64_t kShortestFairSliceNs = 100'000;

}  // namespace

bool ask_short_fair_slice(int tid) {
  SchedAttr attr{};
  if (::syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) != 0) return false;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return false;
  if (attr.sched_runtime == kShortestFairSliceNs) return true;
  attr.size = sizeof attr;
  attr.sched_flags &= kResetOnFork;
  attr.sched_runtime = kShortestFairSliceNs;
  return ::syscall(SYS_sched_setattr, tid, &attr, 0) == 0;
}

void set_current_thread_name(const std::string& name) {
  pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

std::string current_thread_name() {
  char buffer[16] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

ThreadPriority raise_current_thread_priority() {
  int policy = SCHED_OTHER;
  sched_param current{};
  if (::pthread_getschedparam(::pthread_self(), &policy, &current) == 0 &&
      (policy == SCHED_FIFO || policy == SCHED_RR)) {
    if (current.sched_priority >= kHotThreadRealtimePriority) return ThreadPriority::realtime;  // never lowered
  }
  if (policy == SCHED_FIFO || policy == SCHED_RR)
    return ThreadPriority::realtime;  // real-time given from outside, kept
  // A hot thread does not ask for SCHED_FIFO itself: measured on a shared virtual machine, its wake-ups came later
  // under FIFO (p99 0.5-1.7 ms) than at nice -10 (30-340 us), and the engine's key hop grew from 17 to 514 us.

  (void)ask_short_fair_slice();
  // On Linux the nice value is a thread's own; raising it needs CAP_SYS_NICE or a matching RLIMIT_NICE.
  const auto thread_id = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread_id);
  if (errno == 0 && nice <= kLatencyNice) return ThreadPriority::nice;
  return ::setpriority(PRIO_PROCESS, thread_id, kLatencyNice) == 0 ? ThreadPriority::nice : ThreadPriority::normal;
}

}  // namespace tovix
