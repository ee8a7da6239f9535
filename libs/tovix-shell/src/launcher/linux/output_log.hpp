#pragma once
// A pipe whose write end is handed to helper programs as their standard output and error, and a thread that
// writes every line that comes out of it to the debug log of one target: a helper's noise (the browser's dbus
// complaints, its wrapper script's messages) belongs there, not on our own standard error.

#include <string>
#include <thread>

namespace tovix::shell {

class OutputLog {
 public:
  explicit OutputLog(std::string target);
  // Takes over a pipe made by a launcher that replaced itself with this process (exec); a child already writes to it.
  OutputLog(std::string target, int read_fd, int write_fd);
  ~OutputLog();  // logs what is still in the pipe, then stops
  OutputLog(const OutputLog&) = delete;
  OutputLog& operator=(const OutputLog&) = delete;

  // The descriptor to give a child; -1 when the pipe could not be made (the child then keeps ours).
  int write_fd() const { return write_fd_; }

 private:
  void start();
  void forward();

  std::string target_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  int stop_read_fd_ = -1;
  int stop_write_fd_ = -1;
  std::thread thread_;
};

}  // namespace tovix::shell
