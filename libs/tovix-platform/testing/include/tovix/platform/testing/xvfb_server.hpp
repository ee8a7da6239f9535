#pragma once
// Test support: an X server of the test's own (Xvfb on the first free display number, which it reports through
// -displayfd), ended with the object. Tests that need an X display skip when Xvfb is not installed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "tovix/platform/spawn.hpp"

namespace tovix::platform::testing {

class XvfbServer {
 public:
  explicit XvfbServer(int width = 1600, int height = 1000) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The pipe's end becomes the server's descriptor 3, where it writes its display number.
    auto spawned = spawn({.argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                          .search_path = true,
                          .stdout_fd = kNullOutput,
                          .stderr_fd = kNullOutput,
                          .inherited_fds = {fds[1]}});
    ::close(fds[1]);
    if (spawned) pid_ = spawned->pid;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      char chunk[32];
      const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      number.append(chunk, std::size_t(got));
    }
    ::close(fds[0]);
    if (const auto end = number.find('\n'); end != std::string::npos) display_ = ":" + number.substr(0, end);
  }
  ~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)wait_for_exit(pid_);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N" once the server is up.
  const std::optional<std::string>& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> display_;
};

}  // namespace tovix::platform::testing
