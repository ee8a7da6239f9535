#pragma once
// Keeping the browser's whole process tree ahead of ordinary work on Windows' priority classes. The browser is
// started above normal, but the processes it starts (its pages', its GPU's, its network's) get the normal class
// again, and every key travels through them: they are raised from outside, as the Linux launcher raises threads.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace tovix::shell {

// `root` and each of its descendants whose class is NORMAL_PRIORITY_CLASS get ABOVE_NORMAL_PRIORITY_CLASS; one its
// program put below normal (a hidden page's) stays there, and one already higher is left alone. Returns how many
// were raised; a process that ends meanwhile or that refuses is passed over.
int raise_process_tree(DWORD root);

// Raises the trees of the processes it is given, at once and then every `interval`, on a thread of its own.
class ProcessTreeRaiser {
 public:
  explicit ProcessTreeRaiser(std::chrono::milliseconds interval);
  ~ProcessTreeRaiser();
  ProcessTreeRaiser(const ProcessTreeRaiser&) = delete;
  ProcessTreeRaiser& operator=(const ProcessTreeRaiser&) = delete;

  void add(DWORD root);
  void remove(DWORD root);

 private:
  void run();

  const std::chrono::milliseconds interval_;
  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::set<DWORD> roots_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovix::shell
