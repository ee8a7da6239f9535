/*
 * Starts a program with its standard output on a pipe, hands that output out line by line within a
 * time limit, and ends and reaps the process. The process id and the pipe are kept only when the
 * spawn succeeds, and the id becomes -1 once the child is reaped, so later stops and waits return
 * at once.
 */
#include "testing/program_run.hpp"

#include "tovix/platform/spawn.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <csignal>
#include <thread>

namespace tovix_lib::testing {

ProgramRun::ProgramRun(const std::string& program, const std::map<std::string, std::string>& env,
                       std::vector<std::string> args) {
  int fds[2];
  // Close-on-exec keeps the pipe out of other programs started meanwhile. The parent's write end
  // is closed right after the spawn; while it stayed open, reads would never report the end of the
  // output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  auto spawned = tovix::platform::spawn({.argv = std::move(argv),
                                         .stdout_fd = fds[1],
                                         .stderr_fd = tovix::platform::kNullOutput,
                                         .environment = std::move(env_texts)});
  ::close(fds[1]);
  if (!spawned) {
    ::close(fds[0]);
    return;
  }
  pid_ = spawned->pid;
  out_fd_ = fds[0];
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0) stop(SIGKILL, std::chrono::seconds(5));
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> ProgramRun::next_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Buffered lines come before the deadline check, so one already read is returned even when the
    // limit is zero or negative.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      lines_.push_back(line);
      return line;
    }
    // Worked out anew on each round, so output arriving in pieces without a newline can't stretch
    // the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd wait{out_fd_, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::read(out_fd_, buffer, sizeof buffer);
    // At the end of the output, text without a final newline stays in `pending_` and is not
    // returned.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> ProgramRun::line_containing(const std::string& needle, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    auto line = next_line(left);
    if (!line) return std::nullopt;
    // Lines passed over are used up for later calls, but next_line has kept them in `lines_`.
    if (line->find(needle) != std::string::npos) return line;
  }
}

int ProgramRun::stop(int signal, std::chrono::milliseconds limit) {
  // kill with -1 would signal every process the caller may reach, so this check must come first.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  return wait(limit);
}

int ProgramRun::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // A death by signal is reported as shells do: SIGKILL, 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  // Past the limit the child is killed and reaped with a blocking wait, and the result is -1
  // whatever its status.
  pid_ = -1;
  return -1;
}

}  // namespace tovix_lib::testing
