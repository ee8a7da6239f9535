#pragma once
// Work that needs a larger stack than the system gives a process's first thread (a context that builds large tables
// in place): run on a thread of its own with the stack asked for, waited for.

#include <cstddef>
#include <functional>

namespace tovix {

// Runs `work` on a new thread with a stack of `bytes` and returns once it has ended; false, with `work` not run,
// when the system refused the thread. pthreads on Linux, CreateThread on Windows.
bool run_with_stack(std::size_t bytes, const std::function<void()>& work);

}  // namespace tovix
