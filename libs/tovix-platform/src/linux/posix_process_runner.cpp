// The platform's spawn with an explicit path (never looked up on PATH) and argument vector. Both outputs and the
// child's exit (a pidfd) are watched together through poll, so a child that fills one pipe while we wait on the
// other cannot stall the run, and one that closes its outputs but keeps running still meets the deadline.

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "tovix/base/clock.hpp"
#include "tovix/base/descriptor.hpp"
#include "executable_path.hpp"
#include "tovix/platform/process_runner.hpp"
#include "tovix/platform/spawn.hpp"

extern char** environ;

namespace tovix::platform {
namespace {

std::vector<std::string> environment_for(const ProcessRequest& request) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const std::string name(entry.substr(0, entry.find('=')));
    if (!request.environment.contains(name)) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : request.environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Ends a child that overran. One we may not signal (it gained rights through pkexec) is reaped by a thread of its
// own once it ends, so this run returns at its deadline and leaves no zombie behind.
void kill_and_reap(pid_t pid) {
  if (::kill(pid, SIGKILL) == 0 || errno == ESRCH) {
    (void)wait_for_exit(pid);
    return;
  }
  reap_in_background(pid);
}

// A descriptor that becomes readable when the child exits; -1 where the kernel has none (the run then waits for
// the exit after the outputs end, without the deadline).
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

enum class Drained { ended, timed_out, too_large };

class PosixProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutcome> run(const ProcessRequest& request) override {
    if (auto checked = require_absolute_executable(request); !checked) return std::unexpected(checked.error());
    if (request.detached) return start_detached(request);
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail_os("spawn_failed", errno);
    Descriptor out_read{out_pipe[0]}, out_write{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail_os("spawn_failed", errno);
    Descriptor err_read{err_pipe[0]}, err_write{err_pipe[1]};

    auto spawned = start(request, out_write.get(), err_write.get(), ChildGroup::ours);
    if (!spawned) return std::unexpected(spawned.error());
    const pid_t pid = spawned->pid;
    out_write.reset();
    err_write.reset();
    if (request.on_started) request.on_started(static_cast<int>(pid));

    ProcessOutcome outcome;
    const auto deadline = request.deadline ? std::optional(system_clock().now() + *request.deadline) : std::nullopt;
    Descriptor exited{pidfd_of(pid)};
    const Drained drained = drain(out_read, err_read, exited, request, outcome, deadline);
    if (drained == Drained::timed_out) {
      kill_and_reap(pid);
      return fail("process_timeout", fmt::format("{} did not finish within {} ms", request.executable.string(),
                                                 request.deadline->count()));
    }
    if (drained == Drained::too_large) {
      kill_and_reap(pid);
      return fail("output_too_large",
                  fmt::format("{} wrote more than {} bytes", request.executable.string(), *request.output_limit));
    }
    const auto waited = wait_for_exit(pid);
    if (!waited) return std::unexpected(waited.error());
    const int status = *waited;
    if (WIFSIGNALED(status)) {
      outcome.signal = WTERMSIG(status);
      outcome.exit_code = 128 + WTERMSIG(status);
    } else {
      outcome.exit_code = WEXITSTATUS(status);
    }
    return outcome;
  }

 private:
  // The spawn itself: the path as it stands (no search), the request's environment and folder, and default signals
  // (an ignored SIGPIPE, as the driver helper has, or a blocked signal would otherwise be inherited).
  static Result<Spawned> start(const ProcessRequest& request, int stdout_fd, int stderr_fd, ChildGroup group) {
    SpawnRequest spawn_request{.argv = {request.executable.string()},
                               .stdout_fd = stdout_fd,
                               .stderr_fd = stderr_fd,
                               .environment = environment_for(request),
                               .working_directory = request.working_directory,
                               .group = group,
                               .default_signals = true};
    spawn_request.argv.insert(spawn_request.argv.end(), request.arguments.begin(), request.arguments.end());
    return spawn(spawn_request);
  }

  // A program that outlives us: its own session, no descriptor of ours, reaped by a thread of its own while we run.
  static Result<ProcessOutcome> start_detached(const ProcessRequest& request) {
    auto spawned = start(request, kNullOutput, kNullOutput, ChildGroup::own_session);
    if (!spawned) return std::unexpected(spawned.error());
    if (request.on_started) request.on_started(static_cast<int>(spawned->pid));
    reap_in_background(spawned->pid);
    return ProcessOutcome{};
  }

  // Reads both pipes to their end and waits for the exit (when a pidfd could be had), within the deadline.
  static Drained drain(Descriptor& out, Descriptor& err, Descriptor& exited, const ProcessRequest& request,
                       ProcessOutcome& outcome, const std::optional<Clock::time_point>& deadline) {
    pollfd fds[3] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
    std::string* sinks[2] = {&outcome.stdout_bytes, &outcome.stderr_bytes};
    const std::function<void(std::string_view)>* streams[2] = {&request.on_stdout, &request.on_stderr};
    int open_count = 2;
    bool running = exited.get() >= 0;
    while (open_count > 0 || running) {
      int timeout_ms = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - system_clock().now());
        if (left.count() <= 0) return Drained::timed_out;
        timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      }
      const int ready = ::poll(fds, 3, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Drained::ended;  // cannot happen with valid descriptors; keep what was read
      if (fds[2].fd >= 0 && fds[2].revents != 0) {
        fds[2].fd = -1;  // exited; its Descriptor closes it
        running = false;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[16 * 1024];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0 && *streams[i]) {
          (*streams[i])(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else if (n > 0) {
          if (request.output_limit && sinks[i]->size() + static_cast<std::size_t>(n) > *request.output_limit)
            return Drained::too_large;
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
          fds[i].fd = -1;  // end of this stream; its Descriptor closes it
          --open_count;
        }
      }
    }
    return Drained::ended;
  }
};

}  // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<PosixProcessRunner>(); }

}  // namespace tovix::platform
