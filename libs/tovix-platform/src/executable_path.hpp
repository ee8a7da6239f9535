#pragma once
// The one rule both process runners apply before they start anything: the program is named by an absolute path.

#include <fmt/format.h>

#include "tovix/base/error.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {

// "spawn_failed" for a bare name or a relative path, so that no search path or working folder decides the program.
inline Result<void> require_absolute_executable(const ProcessRequest& request) {
  if (request.executable.is_absolute()) return {};
  return fail("spawn_failed", fmt::format("executable path must be absolute, got \"{}\"", request.executable.string()));
}

}  // namespace tovix::platform
