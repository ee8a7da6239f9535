/*
 * Appends caller lines to per-run log files, one for each log state. Both commands and
 * append_runtime_perf end in append_line, which holds the state's mutex, starts the file if the
 * state has no path yet, and then appends. The path is stored only once the header is written, so
 * a failed start is tried again by the next call. Every append opens and closes the file, so no
 * handle is kept between calls.
 */
#include "device/runtime_perf.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "command/app_paths.hpp"
#include "command/command_args.hpp"
#include "tovix/base/append_file.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::runtime_perf {
namespace {

// One formatted write of `text` appended to `file`; "io_error" with the system's text on failure.
tovix::Result<void> append_text(const std::filesystem::path& file, std::string_view text, bool* opened) {
  std::FILE* out = tovix::open_for_append(file);
  if (out == nullptr) return tovix::fail_os("io_error", errno);
  *opened = true;
  // Cleared so that a value left by an earlier call is not reported as this write's error.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  int code = errno;
  // Buffered text may reach the file only here, so a full disk can show up as a failed close after
  // a successful fwrite.
  const bool closed = std::fclose(out) == 0;
  // The write's own error wins over the one from closing.
  if (!closed && code == 0) code = errno;
  if (!written || !closed) return tovix::fail_os("io_error", code != 0 ? code : EIO);
  return {};
}

tovix::Result<std::filesystem::path> start_file(const LogFiles& files, std::string_view kind, std::string_view note) {
  auto root = files.app_data();
  // The resolver's code is replaced and only its message kept, so callers see one code whatever
  // the reason.
  if (!root) return tovix::fail("app_data_dir", root.error().message);
  const auto dir = *root / std::string(kind);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return tovix::fail_os(kPerfLogFailed, ec, fmt::format("create {} dir", kind));
  // A clock set before 1970 would give a negative number, so it is clamped to 0. The header reads
  // the clock again and may carry a slightly later time than the name.
  const long long named_at = std::max<long long>(0, files.clock->unix_ms());
  auto file = dir / fmt::format("{}-{}.jsonl", kind, named_at);
  // The note goes in without JSON escaping, so it must hold no quotes, backslashes or control
  // characters. Doubled braces are fmt's way to print one.
  const std::string header = fmt::format("{{\"kind\":\"header\",\"tsMs\":{},\"note\":\"{}\"}}\n",
                                         std::max<long long>(0, files.clock->unix_ms()), note);
  bool opened = false;
  if (auto done = append_text(file, header, &opened); !done) {
    return tovix::fail(kPerfLogFailed, fmt::format("{} {} {}: {}", opened ? "write" : "open", kind,
                                                   opened ? "header" : "log", done.error().message));
  }
  return file;
}

template <class LogState>
void append_command(tovix::shell::Invocation& call, std::string_view kind, std::string_view note) {
  auto args = read_args(call, State<LogState>{"state"}, Arg<std::string>{"line"});
  if (!args) return;
  auto& [state, line] = *args;
  auto path = append_line(state->path_lock, state->path, system_log_files(), kind, note, line);
  if (!path) {
    reject(call.reply, path.error());
    return;
  }
  // Dumped as a JSON string, which escapes the backslashes of a Windows path.
  call.reply.resolve(nlohmann::json(*path).dump());
}

}  // namespace

LogFiles system_log_files() {
  return LogFiles{
      .app_data = []() -> tovix::Result<std::filesystem::path> {
        auto dir = app_data_dir(process_env());
        if (!dir) return tovix::fail("no_app_data_dir", "no roaming application data folder is known");
        return *dir;
      },
      .clock = tovix::shared_system_clock(),
  };
}

tovix::Result<std::string> append_line(std::mutex& lock, std::optional<std::filesystem::path>& path,
                                       const LogFiles& files, std::string_view kind, std::string_view note,
                                       std::string_view line) {
  // Held through the file work too, so two first calls cannot each start a file and lines do not
  // interleave.
  std::lock_guard guard(lock);
  if (!path) {
    auto started = start_file(files, kind, note);
    if (!started) return std::unexpected(std::move(started.error()));
    path = std::move(*started);
  }
  std::string text;
  // Line and line feed go out in a single write. The line itself is not checked: a line feed
  // inside it makes two lines in the file.
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  bool opened = false;
  if (auto done = append_text(*path, text, &opened); !done) {
    return tovix::fail(kPerfLogFailed,
                       fmt::format("{} {} log: {}", opened ? "write" : "open", kind, done.error().message));
  }
  return path->string();
}

tovix::Result<std::string> append_runtime_perf(tovix::shell::Shell& shell, std::string_view line) {
  auto* state = shell.state<RuntimePerfLog>();
  if (state == nullptr) return tovix::fail("app_data_dir", "state not managed");
  return append_line(state->path_lock, state->path, system_log_files(), kRuntimePerfKind, kRuntimePerfNote, line);
}

void runtime_perf_log(tovix::shell::Invocation call) {
  append_command<RuntimePerfLog>(call, kRuntimePerfKind, kRuntimePerfNote);
}

void aiming_debug_log(tovix::shell::Invocation call) {
  append_command<AimingDebugLog>(call, kAimingDebugKind, kAimingDebugNote);
}

}  // namespace tovix_lib::runtime_perf
