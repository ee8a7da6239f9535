#pragma once
// For tests of servers when the process runs out of descriptors: every descriptor this process may open is taken,
// but for `spare`; the limit and the descriptors come back on release(). Also the process's CPU time, to show that
// a server waiting for descriptors rests rather than spins.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tovix::testing {

class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int spare) {
    getrlimit(RLIMIT_NOFILE, &before_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = before_;
    low.rlim_cur = rlim_t(highest) + 64;
    setrlimit(RLIMIT_NOFILE, &low);
    // Another thread may hold a descriptor for a moment as the table fills (the first log line's time zone file,
    // say): whatever it gives back is taken too, until the table has stayed full for a few rounds.
    for (int quiet_rounds = 0; quiet_rounds < 3;) {
      const std::size_t before_round = taken_.size();
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
      quiet_rounds = taken_.size() == before_round ? quiet_rounds + 1 : 0;
      if (quiet_rounds < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsUsedUp() { release(); }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  rlimit before_{};
  std::vector<int> taken_;
};

inline std::chrono::microseconds process_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& tv) {
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace tovix::testing
