#pragma once
// For tests that memory stays flat under a flood: the process's resident memory now and at its peak since a point
// the test marks. The peak says nothing under the address sanitizer, which keeps freed blocks aside; a test then
// leaves that check out.

#include <cstddef>
#include <fstream>
#include <string>

namespace tovix::testing {

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline std::size_t status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
  return 0;
}

class MemoryPeak {
 public:
  // Starts counting the peak from the memory in use now.
  MemoryPeak() {
#if !defined(__SANITIZE_ADDRESS__)
    measurable_ = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
#endif
    start_kib_ = status_kib("VmRSS:");
  }
  // False where the peak cannot be reset or means nothing.
  bool measurable() const { return measurable_; }
  // How far the peak rose above the memory in use at the start, in MiB.
  std::size_t grown_mib() const {
    const std::size_t peak = status_kib("VmHWM:");
    return (peak > start_kib_ ? peak - start_kib_ : 0) / 1024;
  }

 private:
  bool measurable_ = false;
  std::size_t start_kib_ = 0;
};

}  // namespace tovix::testing
