#pragma once
// Another local user for attack tests and benches: floods a loopback port (local_flood.hpp) from a process of its
// own under the uid and gid "nobody" (when the test runs as root, as here and in CI), so that what it does is what any
// other account on the machine could do to the program's loopback servers. What it counted is handed back through a
// pipe.
//
//   ForeignUser attacker(port, mode);
//   ...measure the honest client...
//   const std::uint64_t attempts = attacker.stop();
//
// The child is this same program started afresh (/proc/self/exe) through the one spawn, which floods from a static
// initializer before main. A fork that went on running C++ would inherit whatever locks the parent's other threads
// held at that instant (the allocator's, under the sanitizers) and could hang on its first allocation.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local_flood.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/platform/spawn.hpp"

extern char** environ;

namespace tovix::testing {

namespace foreign_user_detail {

inline constexpr const char* kVariable = "TOVIX_FOREIGN_FLOOD";

inline std::atomic<bool>& running() {
  static std::atomic<bool> flag{true};
  return flag;
}

// In the child: "fd,port,churn,opening-in-hex" from the environment; floods until SIGTERM, writes the count to fd and
// ends without returning to the program.
inline bool flood_if_asked() {
  const char* order = std::getenv(kVariable);
  if (order == nullptr) return false;
  std::string_view fields[4];
  std::string_view rest = order;
  for (int i = 0; i < 3; ++i) {
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) ::_exit(14);
    fields[i] = rest.substr(0, comma);
    rest.remove_prefix(comma + 1);
  }
  fields[3] = rest;
  int fd = -1;
  unsigned port = 0;
  std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), fd);
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), port);
  const auto bytes = hex_decode(fields[3]);
  if (!bytes) ::_exit(14);
  const std::string opening(bytes->begin(), bytes->end());
  const FloodMode mode{"foreign", opening, fields[2] == "1"};

  struct sigaction stop_on {};
  stop_on.sa_handler = [](int) { running().store(false); };
  ::sigaction(SIGTERM, &stop_on, nullptr);
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                           ::setresuid(kNobody, kNobody, kNobody) != 0))
    ::_exit(11);
  // Set after the change of user, which clears it: the flood ends with the test, however that ends.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1) ::_exit(13);
  const char ready = 'r';
  if (::write(fd, &ready, 1) != 1) ::_exit(12);
  const std::uint64_t counted = flood(running(), static_cast<std::uint16_t>(port), mode);
  const ssize_t wrote = ::write(fd, &counted, sizeof counted);
  ::_exit(wrote == ssize_t(sizeof counted) ? 0 : 12);
}

// Every program that can start a foreign user can be one.
inline const bool kFloodChild = flood_if_asked();

}  // namespace foreign_user_detail

class ForeignUser {
 public:
  // Starts the flood and returns once it is under way (or the child failed, which started() then says).
  ForeignUser(std::uint16_t port, const FloodMode& mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The pipe's end becomes the child's descriptor 3.
    const std::string order = std::string(foreign_user_detail::kVariable) + "=3," + std::to_string(port) + "," +
                              (mode.churn ? "1" : "0") + "," +
                              hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(mode.opening.data()),
                                                   mode.opening.size()));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(order);
    auto spawned = platform::spawn({.argv = {"/proc/self/exe"}, .inherited_fds = {fds[1]}, .environment = env});
    ::close(fds[1]);
    if (!spawned) {
      ::close(fds[0]);
      return;
    }
    pid_ = spawned->pid;
    result_fd_ = fds[0];
    char ready = 0;
    pollfd answer{result_fd_, POLLIN, 0};
    started_ = ::poll(&answer, 1, 10'000) == 1 && ::read(result_fd_, &ready, 1) == 1 && ready == 'r';
  }
  ~ForeignUser() { stop(); }
  ForeignUser(const ForeignUser&) = delete;
  ForeignUser& operator=(const ForeignUser&) = delete;

  bool started() const { return started_; }

  // Ends the flood and answers what it counted (0 when it could not say).
  std::uint64_t stop() {
    if (pid_ <= 0) return counted_;
    ::kill(pid_, SIGTERM);
    // A flood that does not end within ten seconds is killed, so that the test goes on to report it.
    pollfd answer{result_fd_, POLLIN, 0};
    std::uint64_t counted = 0;
    if (::poll(&answer, 1, 10'000) == 1 && ::read(result_fd_, &counted, sizeof counted) == ssize_t(sizeof counted))
      counted_ = counted;
    else
      ::kill(pid_, SIGKILL);
    ::close(result_fd_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return counted_;
  }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
  bool started_ = false;
  std::uint64_t counted_ = 0;
};

}  // namespace tovix::testing
