#pragma once
// The async runtime: a pool for command tasks and separate pools for their blocking parts (HTTP exchanges, helper
// runs, file and image work), so slow work never starves the tasks that are waiting on it. The blocking pool gives
// each running job a thread of its own, so a command never waits behind unrelated slow work; the fetches of pictures
// (one per picture a page shows, dozens at once) have a bounded pool of their own.
//
// From a task, run blocking work and continue either way:
//   rt.blocking(work, [](auto result) { ... });          // continuation runs on the task pool
//   rt.blocking(Work::picture, work, then);               // the same, on the pictures' pool
//   auto result = rt.blocking(work).get();                // or wait in the task for the future

#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "tovix/base/error.hpp"
#include "tovix/base/thread_starter.hpp"
#include "tovix/shell/work_pool.hpp"

namespace tovix::shell {

// The kinds of blocking work with a pool of their own.
enum class Work {
  general,  // cloud exchanges, helper runs, file work: a thread per running job
  picture,  // picture fetches: bounded
};

class Runtime {
 public:
  // Starts `task_threads` threads for the tasks (through `spawn`; empty: tovix::spawn_named). `blocking_threads`
  // bounds the general pool (it grows to that many running jobs), `picture_threads` the pictures' pool. Error
  // "thread_refused" when the system refuses one of the task threads: those already started are ended first.
  static Result<std::unique_ptr<Runtime>> start(std::size_t task_threads, std::size_t blocking_threads,
                                                std::size_t picture_threads = 6, const ThreadStarter& spawn = {});
  ~Runtime() { join(); }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the task pool.
  template <class F>
  void spawn(F&& task) {
    boost::asio::post(tasks_, std::forward<F>(task));
  }

  // Runs `work` on the blocking pool; its result is handed to `then` on the task pool.
  template <class F, class Then>
  void blocking(F&& work, Then&& then) {
    blocking(Work::general, std::forward<F>(work), std::forward<Then>(then));
  }

  // The same on the pool of `kind`.
  template <class F, class Then>
  void blocking(Work kind, F&& work, Then&& then) {
    pool(kind).post([this, work = std::forward<F>(work), then = std::forward<Then>(then)]() mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        boost::asio::post(tasks_, std::move(then));
      } else {
        boost::asio::post(tasks_, [then = std::move(then), result = work()]() mutable { then(std::move(result)); });
      }
    });
  }

  // Runs `work` on the blocking pool and hands back its future (exceptions travel through it).
  template <class F>
  auto blocking(F&& work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto future = job->get_future();
    blocking_.post([job] { (*job)(); });
    return future;
  }

  boost::asio::io_context& task_pool() { return tasks_; }
  WorkPool& pool(Work kind) { return kind == Work::picture ? pictures_ : blocking_; }

  // Waits for queued work to finish; later posts are not run.
  void join() {
    blocking_.join();
    pictures_.join();
    tasks_busy_.reset();  // the task threads end once the queued tasks are done
    for (std::thread& thread : task_threads_)
      if (thread.joinable()) thread.join();
  }

 private:
  Runtime(std::size_t blocking_threads, std::size_t picture_threads)
      : blocking_(blocking_threads), pictures_(picture_threads) {}
  void run_tasks();

  boost::asio::io_context tasks_;
  // Keeps the task threads waiting for tasks until join().
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> tasks_busy_{
      boost::asio::make_work_guard(tasks_)};
  WorkPool blocking_;
  WorkPool pictures_;
  std::vector<std::thread> task_threads_;  // last: they use everything above
};

}  // namespace tovix::shell
