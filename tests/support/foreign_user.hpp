#pragma once
// Another local user for attack tests and benches: runs a body in a child process under the uid and gid "nobody"
// (when the test runs as root, as here and in CI), so that what it does is what any other account on the machine
// could do to the program's loopback servers. The body runs until stop(); it may start threads of its own. What it
// counted is handed back through a pipe.
//
//   ForeignUser attacker([&](const std::atomic<bool>& running) -> std::uint64_t { ...; return attempts; });
//   ...measure the honest client...
//   const std::uint64_t attempts = attacker.stop();

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tovix::testing {

class ForeignUser {
 public:
  using Body = std::function<std::uint64_t(const std::atomic<bool>& running)>;

  explicit ForeignUser(const Body& body) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      struct sigaction stop_on {};
      stop_on.sa_handler = [](int) { running().store(false); };
      ::sigaction(SIGTERM, &stop_on, nullptr);
      constexpr uid_t kNobody = 65534;
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                               ::setresuid(kNobody, kNobody, kNobody) != 0))
        ::_exit(11);
      // Set after the change of user, which clears it: the body ends with the test, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() == 1) ::_exit(13);
      const std::uint64_t counted = body(running());
      const ssize_t wrote = ::write(fds[1], &counted, sizeof counted);
      ::_exit(wrote == ssize_t(sizeof counted) ? 0 : 12);
    }
    ::close(fds[1]);
    result_fd_ = fds[0];
  }
  ~ForeignUser() { stop(); }
  ForeignUser(const ForeignUser&) = delete;
  ForeignUser& operator=(const ForeignUser&) = delete;

  bool started() const { return pid_ > 0; }

  // Ends the body and answers what it counted (0 when it could not say).
  std::uint64_t stop() {
    if (pid_ <= 0) return counted_;
    ::kill(pid_, SIGTERM);
    // A body that does not end within ten seconds is killed, so that the test goes on to report it.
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
  static std::atomic<bool>& running() {
    static std::atomic<bool> flag{true};
    return flag;
  }
  pid_t pid_ = -1;
  int result_fd_ = -1;
  std::uint64_t counted_ = 0;
};

}  // namespace tovix::testing
