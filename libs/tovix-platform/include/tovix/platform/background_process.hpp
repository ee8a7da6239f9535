#pragma once
// Running an external program on a thread of its own, for callers that must answer at once but still learn
// whether the program started (the firmware flasher, an elevated installer).
//
//   auto started = platform::run_in_background(runner, request, "firmware-flash",
//                                              [](Result<ProcessOutcome> end) { ... report the exit ... });
//   if (!started) ...   // "spawn_failed": the program never ran and `on_end` will not be called

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "tovix/base/error.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {

using ProcessEnd = std::function<void(Result<ProcessOutcome> outcome)>;

// Starts `request` through `runner` on a new thread named `thread_name` and waits until the program has started
// or failed to start, at most `start_wait`. A failure to start is returned here and `on_end` is not called. In
// every other case (also when `start_wait` passed without word, or when the run fails later) `on_end` is called
// exactly once on that thread with the runner's result. The request's on_started hook is the runner's to use.
Result<void> run_in_background(std::shared_ptr<ProcessRunner> runner, ProcessRequest request, std::string thread_name,
                               ProcessEnd on_end,
                               std::chrono::milliseconds start_wait = std::chrono::milliseconds(10'000));

}  // namespace tovix::platform
