#pragma once
// A pool of threads for blocking work that grows with the work: a job posted while every thread is busy gets a new
// thread (up to `max_threads`; beyond that it waits its turn), and a thread idle for `idle_end` ends. So one kind of
// slow work never makes unrelated work wait, and a quiet program holds no threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tovix::shell {

class WorkPool {
 public:
  using Job = std::move_only_function<void()>;

  explicit WorkPool(std::size_t max_threads, std::chrono::milliseconds idle_end = std::chrono::seconds(10));
  ~WorkPool() { join(); }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs `job` on a thread of the pool. A job that throws ends only itself. When no thread can be started and none
  // is there, the job runs on the caller's thread rather than never.
  void post(Job job);
  // Waits for the posted jobs to end; jobs posted later are dropped.
  void join();

  std::size_t threads() const;

 private:
  void work();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex lock_;  // guards the members below
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<Job> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
};

}  // namespace tovix::shell
