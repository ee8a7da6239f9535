#pragma once
// A helper program's output cut into lines for the debug log, whatever pieces the pipe hands it over in.

#include <string>
#include <string_view>

#include "tovix/base/log.hpp"

namespace tovix::shell {

class OutputLines {
 public:
  explicit OutputLines(std::string target) : target_(std::move(target)) {}

  // Logs every whole line of what came so far and keeps the rest for the next piece.
  void take(std::string_view piece) {
    pending_.append(piece);
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
      if (end > start) log_line(std::string_view(pending_).substr(start, end - start));
      start = end + 1;
    }
    pending_.erase(0, start);
  }

  // Logs what is left, a line without its end.
  void finish() {
    if (!pending_.empty()) log_line(pending_);
    pending_.clear();
  }

 private:
  // Each line of the child's output is one message of its own.
  void log_line(std::string_view line) { tovix::log::emit(target_, tovix::log::Level::debug, line, {}); }

  std::string target_;
  std::string pending_;
};

}  // namespace tovix::shell
