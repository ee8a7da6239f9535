#pragma once
// How a service starts its threads: tovix::spawn_named, unless a test puts in one that refuses some (by throwing
// std::system_error), as a system out of threads would.

#include <functional>
#include <string>
#include <thread>

#include "tovix/base/named_thread.hpp"

namespace tovix {

using ThreadStarter = std::function<std::thread(std::string name, std::function<void()> body)>;

// `starter`, or spawn_named when it is empty.
inline ThreadStarter or_spawn_named(ThreadStarter starter) {
  return starter ? std::move(starter) : ThreadStarter(spawn_named);
}

}  // namespace tovix
