#pragma once
// Runs the real `tovix` program as a child process with an environment of the test's choosing and reads its
// standard output line by line, each wait with a deadline.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovix_lib::testing {

class ProgramRun {
 public:
  // Starts `program` with `args` and exactly `env` as its environment; standard error is discarded.
  ProgramRun(const std::string& program, const std::map<std::string, std::string>& env,
             std::vector<std::string> args = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // The next line of standard output, or nullopt when none comes within `limit` or the output ended.
  std::optional<std::string> next_line(std::chrono::milliseconds limit);
  // Reads lines until one contains `needle`; every line read is kept in lines().
  std::optional<std::string> line_containing(const std::string& needle, std::chrono::milliseconds limit);
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return pid_; }

  // Sends `signal` and waits for the exit; the exit status (or -1 after `limit`, when the child is killed).
  int stop(int signal, std::chrono::milliseconds limit);
  // Waits for the program to end by itself; its exit status, or -1 after `limit`, when the child is killed.
  int wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace tovix_lib::testing
