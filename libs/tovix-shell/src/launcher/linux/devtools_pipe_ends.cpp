/*
 * Makes the two pipes that carry DevTools traffic to and from a browser, and moves bytes over our
 * ends. One DevToolsPipe holds all four descriptors; reading and writing use our two, and the
 * child's two are closed separately. All are close-on-exec, so a started program keeps none by
 * accident.
 */
#include "launcher/devtools_pipe_ends.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tovix::shell {
namespace {

// The first descriptor the child's ends may have: they are moved to 3 and 4 in the child, one after the other,
// and neither may be the other's target.
constexpr int kChildEndsFrom = 5;

void close_fd(PipeEnd& fd) {
  // Resetting the field makes a second close do nothing, even if the number has been reused.
  if (fd >= 0) ::close(int(std::exchange(fd, kNoPipeEnd)));
}

}  // namespace

std::optional<std::size_t> read_from_browser(PipeEnd from_browser, char* into, std::size_t size,
                                             Clock::time_point deadline) {
  for (;;) {
    int wait_ms = -1;  // no deadline: the session lasts as long as the browser
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - tovix::system_clock().now());
      if (left.count() <= 0) return std::nullopt;
      // With 90 s left, poll waits 60 s, times out, and the next round waits the remaining 30.
      wait_ms = int(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd ready{.fd = int(from_browser), .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, wait_ms);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;  // the deadline is checked above
    const ssize_t n = ::read(int(from_browser), into, size);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both give 0; nullopt means only that the deadline passed.
    if (n <= 0) return 0;
    return std::size_t(n);
  }
}

bool write_to_browser(PipeEnd to_browser, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may be partial: if 4 of 10 bytes go out, the next starts at offset 4.
    const ssize_t n = ::write(int(to_browser), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += std::size_t(n);
  }
  return true;
}

Result<DevToolsPipe> make_devtools_pipe() {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail("window_host_failed", "cannot make the DevTools pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail("window_host_failed", "cannot make the DevTools pipe");
  }
  DevToolsPipe pipe{.to_browser = in[1], .from_browser = out[0], .child_in = -1, .child_out = -1};
  // Duplicates to the lowest free number from 5 up, since pipe2 may have returned 3 or 4.
  pipe.child_in = ::fcntl(in[0], F_DUPFD_CLOEXEC, kChildEndsFrom);
  pipe.child_out = ::fcntl(out[1], F_DUPFD_CLOEXEC, kChildEndsFrom);
  ::close(in[0]);
  ::close(out[1]);
  if (pipe.child_in < 0 || pipe.child_out < 0) {
    // One duplicate may exist without the other; close_fd skips the negative one.
    close_child_ends(pipe);
    close_our_ends(pipe);
    return fail("window_host_failed", "cannot make the DevTools pipe");
  }
  return pipe;
}

void close_child_ends(DevToolsPipe& pipe) {
  close_fd(pipe.child_in);
  close_fd(pipe.child_out);
}

void close_our_ends(DevToolsPipe& pipe) {
  close_fd(pipe.to_browser);
  close_fd(pipe.from_browser);
}

}  // namespace tovix::shell
