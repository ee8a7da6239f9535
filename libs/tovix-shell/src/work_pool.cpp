#include "tovix/shell/work_pool.hpp"

#include <system_error>
#include <thread>

namespace tovix::shell {
namespace {

// A job that throws ends only itself: its failure is its own to report, and the thread goes on.
void run_job(WorkPool::Job& job) {
  try {
    job();
  } catch (...) {  // NOLINT(bugprone-empty-catch)
  }
}

}  // namespace

WorkPool::WorkPool(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_end_(idle_end) {}

void WorkPool::post(Job job) {
  std::unique_lock held(lock_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  // Threads already waiting take the queued jobs; one more is started for each job they cannot.
  if (jobs_.size() <= idle_) {
    wake_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;
  try {
    std::thread([this] { work(); }).detach();
    ++threads_;
  } catch (const std::system_error&) {
    if (threads_ > 0) return;  // a running thread takes it when it is free
    Job alone = std::move(jobs_.back());
    jobs_.pop_back();
    held.unlock();
    run_job(alone);
  }
}

void WorkPool::work() {
  std::unique_lock held(lock_);
  for (;;) {
    if (!jobs_.empty()) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      held.unlock();
      run_job(job);
      job = nullptr;  // what the job holds goes before the lock is taken again
      held.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(held, idle_end_, [this] { return !jobs_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  ended_.notify_all();
}

void WorkPool::join() {
  std::unique_lock held(lock_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(held, [this] { return threads_ == 0; });
}

std::size_t WorkPool::threads() const {
  std::lock_guard held(lock_);
  return threads_;
}

}  // namespace tovix::shell
