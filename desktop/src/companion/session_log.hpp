#pragma once
// The calibration session log: one text file per calibration run in "calibration-logs", merging the desktop's own
// lines ("PC"), the phone's LOG lines ("APP") and the page's ("FE"), each line "HH:MM:SS.mmm [TAG] text". Every line
// also goes to standard error as "[TovixCal] [TAG] text", with or without an open log. Control characters in the
// phone's words (its LOG lines and what the desktop's own lines quote of it) are written escaped ("\x1b", "\u0085"),
// so that they cannot move a terminal's cursor or forge a line; the page's lines are its own and go as they are.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"

namespace tovix_lib::cursor_link {

class CursorLinkState;

class SessionLog {
 public:
  // Opens `path` for appending, creating it when missing; null when it cannot be opened.
  static std::shared_ptr<SessionLog> open(std::filesystem::path path);
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // One whole line at `now` (UTC); a write error loses the line.
  void write_line(std::string_view tag, std::string_view text, tovix::Clock::wall_time now);

 private:
  SessionLog(std::filesystem::path path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  const std::filesystem::path path_;
  std::mutex file_lock_;  // guards file_, held for one whole line
  std::FILE* file_;
};

// "13:40:05.500 [APP] text\n": the tag right-aligned in three columns.
std::string session_log_file_line(std::string_view tag, std::string_view text, tovix::Clock::wall_time now);
// `text` with C0 controls and DEL as \xNN and the C1 controls as \u00NN; everything else unchanged.
std::string escape_controls(std::string_view text);

// Writes the line to standard error and, when a log is open, to the log. Never fails.
void session_log(CursorLinkState& state, std::string_view tag, std::string_view text);
// Writes "=== session end ===" when a log is open and forgets the log; nothing at all when none is open.
void close_session_log(CursorLinkState& state);

}  // namespace tovix_lib::cursor_link
