#include "tovix/platform/background_process.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "tovix/base/named_thread.hpp"

namespace tovix::platform {
namespace {

// What the waiting caller and the running thread tell each other about the start.
struct StartWord {
  enum class Phase { waiting, started, failed, abandoned };
  std::mutex phase_mutex;
  std::condition_variable changed;
  Phase phase = Phase::waiting;
  std::optional<Error> failure;
};

}  // namespace

Result<void> run_in_background(std::shared_ptr<ProcessRunner> runner, ProcessRequest request, std::string thread_name,
                               ProcessEnd on_end, std::chrono::milliseconds start_wait) {
  auto word = std::make_shared<StartWord>();
  request.on_started = [word](int) {
    std::lock_guard lock(word->phase_mutex);
    if (word->phase == StartWord::Phase::waiting) word->phase = StartWord::Phase::started;
    word->changed.notify_all();
  };
  try {
    std::thread worker = spawn_named(std::move(thread_name), [runner = std::move(runner), request = std::move(request),
                                                              word, on_end = std::move(on_end)] {
      auto outcome = runner->run(request);
      if (!outcome) {
        std::unique_lock lock(word->phase_mutex);
        if (word->phase == StartWord::Phase::waiting) {
          // The caller is still waiting: the failure is its answer, not an end to report.
          word->phase = StartWord::Phase::failed;
          word->failure = outcome.error();
          word->changed.notify_all();
          return;
        }
      }
      if (on_end) on_end(std::move(outcome));
    });
    worker.detach();
  } catch (const std::system_error& e) {
    return fail("spawn_failed", e.what());
  }
  std::unique_lock lock(word->phase_mutex);
  word->changed.wait_for(lock, start_wait, [&] { return word->phase != StartWord::Phase::waiting; });
  if (word->phase == StartWord::Phase::failed) return std::unexpected(*word->failure);
  // Started, or no word in time: from here the end (whatever it is) goes to on_end.
  if (word->phase == StartWord::Phase::waiting) word->phase = StartWord::Phase::abandoned;
  return {};
}

}  // namespace tovix::platform
