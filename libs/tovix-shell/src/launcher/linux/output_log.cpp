#include "output_log.hpp"

#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "launcher/output_lines.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix::shell {

OutputLog::OutputLog(std::string target) : target_(std::move(target)) {
  int data[2];
  if (::pipe2(data, O_CLOEXEC) != 0) return;
  read_fd_ = data[0];
  write_fd_ = data[1];
  start();
}

OutputLog::OutputLog(std::string target, int read_fd, int write_fd)
    : target_(std::move(target)), read_fd_(read_fd), write_fd_(write_fd) {
  // Ours alone from now on: no later child inherits them by mistake.
  for (int fd : {read_fd_, write_fd_})
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  start();
}

void OutputLog::start() {
  int stop[2];
  if (read_fd_ < 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    // Without its stop signal the thread could not be ended: no pipe then, and a child keeps our output.
    for (int* fd : {&read_fd_, &write_fd_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    return;
  }
  stop_read_fd_ = stop[0];
  stop_write_fd_ = stop[1];
  thread_ = spawn_named("tovix-child-log", [this] { forward(); });
}

OutputLog::~OutputLog() {
  if (thread_.joinable()) {
    (void)!::write(stop_write_fd_, "x", 1);
    thread_.join();
  }
  for (int fd : {read_fd_, write_fd_, stop_read_fd_, stop_write_fd_})
    if (fd >= 0) ::close(fd);
}

void OutputLog::forward() {
  OutputLines lines(target_);
  char buffer[4096];
  // Children that outlive us may keep the write end open, so the end is our stop signal, not end of file.
  pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    bool stopping = fds[1].revents != 0;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
      if (n > 0) {
        lines.take(std::string_view(buffer, std::size_t(n)));
      } else if (n == 0 || errno != EINTR) {
        fds[0].fd = -1;  // nothing more can come; wait for the stop signal only
      }
    }
    if (stopping) {
      // Whatever is already in the pipe still goes to the log.
      ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = ::read(read_fd_, buffer, sizeof buffer)) > 0;)
        lines.take(std::string_view(buffer, std::size_t(n)));
      lines.finish();
      return;
    }
  }
}

}  // namespace tovix::shell
