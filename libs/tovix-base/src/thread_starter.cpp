#include "tovix/base/thread_starter.hpp"

#include <exception>

namespace tovix {

Result<std::thread> start_thread(const ThreadStarter& starter, std::string name, std::function<void()> body) {
  try {
    return starter ? starter(std::move(name), std::move(body)) : spawn_named(std::move(name), std::move(body));
  } catch (const std::exception& refused) {  // the system out of threads, or of memory for the body
    return fail("thread_spawn_failed", refused.what());
  }
}

}  // namespace tovix
