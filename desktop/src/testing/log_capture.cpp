/*
 * Sends the process's log to a temporary folder and reads it back: each listing flushes the guard
 * first, so that lines logged so far are in the files before these are opened. A follower keeps
 * one file open from its making and polls its tail instead.
 */
#include "testing/log_capture.hpp"

#include <fstream>

#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::testing {

// `dir_` is declared before `guard_`, so the folder exists when logging starts and is removed only
// after the guard has gone.
LogCapture::LogCapture() : guard_(tovix::log::install({.log_dir = dir_.path()})) {}

std::vector<std::string> LogCapture::lines() const {
  (void)guard_.flush(std::chrono::seconds(5));
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) found.push_back(line);
  }
  return found;
}

std::vector<std::string> LogCapture::containing(std::string_view needle) const {
  std::vector<std::string> found;
  for (auto& line : lines())
    if (line.find(needle) != std::string::npos) found.push_back(std::move(line));
  return found;
}

// A negative `from` counts as 0, so passing on the -1 of an earlier miss searches from the start.
long LogCapture::find(const std::vector<std::string>& lines, std::string_view needle, long from) {
  for (long i = std::max(from, 0L); i < static_cast<long>(lines.size()); ++i)
    if (lines[i].find(needle) != std::string::npos) return i;
  return -1;
}

LogCapture::Follower LogCapture::follow() const {
  (void)guard_.flush(std::chrono::seconds(5));  // what was logged before is not followed
  std::filesystem::path file;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ec)) file = entry.path();
  return Follower(file);
}

LogCapture::Follower::Follower(const std::filesystem::path& file) : in_(file) { in_.seekg(0, std::ios::end); }

bool LogCapture::Follower::saw(std::string_view needle, std::chrono::milliseconds limit) {
  return tovix::eventually(
      [&] {
        for (char c; in_.get(c);) {
          if (c != '\n') {
            // A half-written line stays in `line_` between polls and calls, and is matched only
            // once its newline arrives.
            line_ += c;
            continue;
          }
          const bool found = line_.find(needle) != std::string::npos;
          line_.clear();
          if (found) return true;
        }
        in_.clear();  // at the end for now: the lines to come are read from here
        return false;
      },
      limit);
}

}  // namespace tovix_lib::testing
