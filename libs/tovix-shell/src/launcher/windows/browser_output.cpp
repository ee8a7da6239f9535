#include "launcher/windows/browser_output.hpp"

#include <windows.h>

#include <chrono>

#include "launcher/devtools_pipe_ends.hpp"
#include "launcher/output_lines.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix::shell {
namespace {

// How often the reader looks up from the pipe to see whether it is to stop: the browser and what it started may
// hold the write end for as long as they run.
constexpr std::chrono::milliseconds kStopCheck{250};

}  // namespace

BrowserOutput::BrowserOutput(std::string target) : target_(std::move(target)) {
  auto pipe = make_output_pipe();
  if (!pipe) return;  // the child then writes nowhere
  read_end_ = pipe->first;
  write_end_ = pipe->second;
  thread_ = spawn_named("tovix-child-log", [this] { forward(); });
}

BrowserOutput::~BrowserOutput() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (PipeEnd end : {read_end_, write_end_})
    if (end != kNoPipeEnd) ::CloseHandle(reinterpret_cast<HANDLE>(end));
}

void BrowserOutput::forward() {
  OutputLines lines(target_);
  char buffer[4096];
  for (;;) {
    // Once told to stop, whatever is already in the pipe still goes to the log.
    const bool last_round = stopping_;
    const auto deadline = tovix::system_clock().now() + (last_round ? std::chrono::milliseconds(0) : kStopCheck);
    const auto read = read_from_browser(read_end_, buffer, sizeof buffer, deadline);
    if (read && *read > 0) {
      lines.take(std::string_view(buffer, *read));
      continue;
    }
    if (last_round || (read && *read == 0)) break;
  }
  lines.finish();
}

}  // namespace tovix::shell
