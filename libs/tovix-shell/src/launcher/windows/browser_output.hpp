#pragma once
// The browser's standard output and error on Windows: a pipe whose write end every browser the host starts gets,
// and a thread that writes each line that comes out of it to the debug log of one target (its noise belongs there,
// not on our own standard error).

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "launcher/devtools_pipe.hpp"
#include "tovix/base/error.hpp"

namespace tovix::shell {

// Our overlapped read end and the child's plain write end of a pipe of our own. Failure: "window_host_failed".
Result<std::pair<PipeEnd, PipeEnd>> make_output_pipe();

class BrowserOutput {
 public:
  explicit BrowserOutput(std::string target);
  ~BrowserOutput();  // logs what is still in the pipe, then stops
  BrowserOutput(const BrowserOutput&) = delete;
  BrowserOutput& operator=(const BrowserOutput&) = delete;

  // The end to give a child as its standard output and error; kNoPipeEnd when the pipe could not be made.
  PipeEnd write_end() const { return write_end_; }

 private:
  void forward();

  std::string target_;
  PipeEnd read_end_ = kNoPipeEnd;
  PipeEnd write_end_ = kNoPipeEnd;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tovix::shell
