#pragma once
// The runtime performance and aiming debug logs that the mapping window's page writes lines to. Each file is
// chosen on first use and kept for the rest of the process.

#include <filesystem>
#include <mutex>
#include <optional>

#include "tovix/shell/invocation.hpp"

namespace tovix_lib {

struct RuntimePerfLog {
  std::mutex path_lock;
  std::optional<std::filesystem::path> path;
};

struct AimingDebugLog {
  std::mutex path_lock;
  std::optional<std::filesystem::path> path;
};

}  // namespace tovix_lib

namespace tovix_lib::runtime_perf {

// Command handlers.
void runtime_perf_log(tovix::shell::Invocation call);
void aiming_debug_log(tovix::shell::Invocation call);

}  // namespace tovix_lib::runtime_perf
