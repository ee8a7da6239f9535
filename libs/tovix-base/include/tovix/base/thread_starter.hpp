#pragma once
// How the program starts its threads: through a ThreadStarter, which is tovix::spawn_named unless a test puts in one
// that refuses some (by throwing std::system_error), as a system out of threads would. start_thread turns the
// refusal into a value, so no code of ours catches around a thread's start.

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "tovix/base/error.hpp"

#include "tovix/base/named_thread.hpp"

namespace tovix {

using ThreadStarter = std::function<std::thread(std::string name, std::function<void()> body)>;

// `starter`, or spawn_named when it is empty.
inline ThreadStarter or_spawn_named(ThreadStarter starter) {
  return starter ? std::move(starter) : ThreadStarter(spawn_named);
}

// The thread `starter` (spawn_named when empty) starts, or "thread_spawn_failed" with the refusal's text when it
// could not be started.
Result<std::thread> start_thread(const ThreadStarter& starter, std::string name, std::function<void()> body);

}  // namespace tovix
