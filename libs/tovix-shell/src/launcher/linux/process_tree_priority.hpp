#pragma once
// Keeping a started program's whole process tree at a raised nice value. Chromium sets each of its threads' nice
// value itself as it starts them (its page and network threads to 0), so the value a browser inherits at its start
// does not reach the threads that carry every key; they are raised again from outside.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/types.h>

namespace tovix::shell {

// Every thread of `root` and of its descendants whose nice value lies above `nice` but not above 0 gets `nice`
// and the short fair-scheduler slice (as the program's own hot threads); a thread its program put below ordinary
// work (a nice value above 0) stays there. Returns how many threads were raised; a thread that ends meanwhile or
// that the system refuses to raise is passed over.
int raise_process_tree(pid_t root, int nice);

// Raises the trees of the processes it is given, at once and then every `interval`, on a thread of its own at
// ordinary priority (a scan of /proc costs about a millisecond, kept off the hot threads).
class ProcessTreeRaiser {
 public:
  ProcessTreeRaiser(int nice, std::chrono::milliseconds interval);
  ~ProcessTreeRaiser();
  ProcessTreeRaiser(const ProcessTreeRaiser&) = delete;
  ProcessTreeRaiser& operator=(const ProcessTreeRaiser&) = delete;

  void add(pid_t root);
  void remove(pid_t root);

 private:
  void run();

  const int nice_;
  const std::chrono::milliseconds interval_;
  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::set<pid_t> roots_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tovix::shell
