#pragma once
// The async runtime: a pool for command tasks and a separate pool for their blocking parts (HTTP exchanges, file and
// image work), so slow work never starves the tasks that are waiting on it.
//
// From a task, run blocking work and continue either way:
//   rt.blocking(work, [](auto result) { ... });          // continuation runs on the task pool
//   auto result = rt.blocking(work).get();                // or wait in the task for the future

#include <cstddef>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tovix::shell {

class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads)
      : tasks_(task_threads), blocking_(blocking_threads) {}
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
    boost::asio::post(blocking_, [this, work = std::forward<F>(work), then = std::forward<Then>(then)]() mutable {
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
    boost::asio::post(blocking_, [job] { (*job)(); });
    return future;
  }

  boost::asio::thread_pool& task_pool() { return tasks_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

  // Waits for queued work to finish; later posts are not run.
  void join() {
    tasks_.join();
    blocking_.join();
  }

 private:
  boost::asio::thread_pool tasks_;
  boost::asio::thread_pool blocking_;
};

}  // namespace tovix::shell
