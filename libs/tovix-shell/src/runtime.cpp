#include "tovix/shell/runtime.hpp"

#include <exception>
#include <system_error>

#include "shell_log.hpp"

namespace tovix::shell {

Result<std::unique_ptr<Runtime>> Runtime::start(std::size_t task_threads, std::size_t blocking_threads,
                                                std::size_t picture_threads, const ThreadStarter& spawn) {
  std::unique_ptr<Runtime> runtime(new Runtime(blocking_threads, picture_threads));
  const ThreadStarter start_thread = or_spawn_named(spawn);
  for (std::size_t i = 0; i < task_threads; ++i) {
    try {
      runtime->task_threads_.push_back(start_thread("tovix-tasks", [raw = runtime.get()] { raw->run_tasks(); }));
    } catch (const std::system_error& refused) {
      runtime->tasks_.stop();  // the threads already started end at once; `runtime` goes with them
      return fail("thread_refused", std::string("task thread: ") + refused.what());
    }
  }
  return runtime;
}

void Runtime::run_tasks() {
  // A task that throws ends only itself, as one on a pool of its own would.
  for (;;) {
    try {
      tasks_.run();
      return;
    } catch (const std::exception& e) {
      log_error("shell: a task ended by an exception", {{"error", e.what()}});
    } catch (...) {
      log_error("shell: a task ended by an unknown exception");
    }
  }
}

}  // namespace tovix::shell
