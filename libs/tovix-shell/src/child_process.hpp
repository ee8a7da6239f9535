#pragma once
// Starting helper programs (the browser, the URL opener) from an argument vector, never through a shell.

#include <string>
#include <vector>

#include <sys/types.h>

#include "tovix/base/error.hpp"

namespace tovix::shell {

// Starts argv[0] (searched on PATH) with `argv`; a background thread reaps it when it ends.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv);

}  // namespace tovix::shell
