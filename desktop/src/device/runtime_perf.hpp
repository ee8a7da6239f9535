#pragma once
// The runtime performance and aiming debug logs: opt-in JSON-lines files under the application data folder, each
// begun with a header line on its first write of the run and then given one caller line per call. The page writes
// through the two commands; the HID session's worker writes its own records through append_line.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix::shell {
class Shell;
}

namespace tovix_lib {

struct RuntimePerfLog {
  std::mutex path_lock;
  std::optional<std::filesystem::path> path;  // this run's file, once started
};

struct AimingDebugLog {
  std::mutex path_lock;
  std::optional<std::filesystem::path> path;
};

}  // namespace tovix_lib

namespace tovix_lib::runtime_perf {

inline constexpr std::string_view kRuntimePerfKind = "runtime-perf";
inline constexpr std::string_view kRuntimePerfNote = "Tovix runtime perf diagnostics";
inline constexpr std::string_view kAimingDebugKind = "aiming-debug";
inline constexpr std::string_view kAimingDebugNote = "Tovix aiming sensitivity diagnostics";

// The application data folder, or why there is none.
using AppDataResolver = std::function<tovix::Result<std::filesystem::path>()>;
struct LogFiles {
  AppDataResolver app_data;
  std::shared_ptr<const tovix::Clock> clock;  // its calendar time names the file and stamps the header
};

// The program's folder (from the environment, as the shell resolves it) and the system clock.
LogFiles system_log_files();

// Appends `line` and a line feed to this run's file of `kind`, starting the file (folder, name, header) on the first
// successful call. The whole call holds the log's lock. Returns the file's path, or fails with "app_data_dir" and
// the resolver's message, or with "perf_log_failed" and "create <kind> dir: …", "open <kind> log: …",
// "write <kind> header: …" or "write <kind> log: …".
tovix::Result<std::string> append_line(std::mutex& lock, std::optional<std::filesystem::path>& path,
                                       const LogFiles& files, std::string_view kind, std::string_view note,
                                       std::string_view line);

// The runtime performance log of a shell's RuntimePerfLog state; "app_data_dir" ("state not managed") when absent.
tovix::Result<std::string> append_runtime_perf(tovix::shell::Shell& shell, std::string_view line);

// Command handlers.
void runtime_perf_log(tovix::shell::Invocation call);
void aiming_debug_log(tovix::shell::Invocation call);

}  // namespace tovix_lib::runtime_perf
