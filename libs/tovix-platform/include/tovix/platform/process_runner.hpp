#pragma once
// Running an external program to its end: an explicit executable path (never looked up through the search
// path), an argument vector (no shell), empty standard input, standard output and standard error captured
// whole, and an optional deadline. Used wherever Tovix drives a system tool: the driver store, the driver
// helper, the firmware flasher.
//
//   platform::ProcessRequest request{"/usr/sbin/tool", {"/add-driver", inf_path}};
//   auto run = runner.run(request);
//   if (!run) ...                      // could not be started ("spawn_failed"), overran ("process_timeout"), ...
//   else if (run->exit_code != 0) ...  // run->stdout_bytes, run->stderr_bytes

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix::platform {

struct ProcessRequest {
  ProcessRequest() = default;
  ProcessRequest(std::filesystem::path executable, std::vector<std::string> arguments)
      : executable(std::move(executable)), arguments(std::move(arguments)) {}

  // Must be absolute: a bare name or a relative path is refused, so no search path or working folder can
  // decide which program runs.
  std::filesystem::path executable;
  // argv[1...]; each element reaches the program as one argument, unchanged.
  std::vector<std::string> arguments;
  // None: wait for the exit however long it takes. On expiry the program is killed and the run fails.
  std::optional<std::chrono::milliseconds> deadline;
  // Variables to set (a value) or remove (none) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> environment;
  // None: this process's working folder.
  std::optional<std::filesystem::path> working_directory;
  // For a program whose output is shown while it runs (the flasher): when set, that stream goes to the function
  // in pieces as it arrives, on the thread of run(), and its bytes in the outcome stay empty. Piece boundaries
  // are arbitrary (a line may be split).
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;
  // When set, called once on the thread of run() as soon as the program has started, before any output, with its
  // process id (0 from a fake runner).
  std::function<void(int pid)> on_started;
  // None: captured outputs grow as long as the program writes. Otherwise a captured stream longer than this many
  // bytes kills the program and fails the run with "output_too_large", so a runaway program cannot fill memory.
  std::optional<std::size_t> output_limit;
  // For a program that must outlive this process (an update installer): it is started in a session of its own
  // with all three standard streams on /dev/null, so no pipe or terminal ties it to us, and run() returns as soon
  // as it has started, with an empty outcome (exit code 0). Its end is only reaped; the deadline, the output
  // callbacks and the limit do not apply.
  bool detached = false;
};

struct ProcessOutcome {
  // The exit status as a signed 32-bit number (what Windows reports for a process). A program ended by a
  // signal reads as 128 + the signal number, as shells show it, with `signal` set.
  std::int32_t exit_code = 0;
  std::optional<int> signal;
  std::string stdout_bytes;  // raw bytes, not checked to be text
  std::string stderr_bytes;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs the program and waits for its end: both outputs closed and the program exited, all within the deadline.
  // Errors: "spawn_failed" (message: the system's error text, e.g. "No such file or directory (os error 2)", and
  // the number in `os_error` where the system refused), "process_timeout" (the deadline passed; the program was
  // killed), "output_too_large" (the program was killed), "wait_failed" (its exit status could not be had; message:
  // the system's error text).
  virtual Result<ProcessOutcome> run(const ProcessRequest& request) = 0;
};

// posix_spawn on Linux: the child gets /dev/null as standard input, pipes for its two outputs, no other open
// descriptor of this process, default signal dispositions and an empty signal mask.
std::unique_ptr<ProcessRunner> make_process_runner();

}  // namespace tovix::platform
