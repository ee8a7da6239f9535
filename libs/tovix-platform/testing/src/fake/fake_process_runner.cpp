#include "tovix/platform/fake/fake_process_runner.hpp"

#include <cerrno>
#include <utility>

namespace tovix::platform {

Result<ProcessOutcome> FakeProcessRunner::run(const ProcessRequest& request) {
  requests.push_back(request);
  if (!handler) return fail_os("spawn_failed", ENOENT);
  auto outcome = handler(request);
  if (!outcome) return outcome;
  // Played like a real run: started, then each stream handed over whole when someone listens to it.
  if (request.on_started) request.on_started(0);
  if (request.on_stdout) request.on_stdout(std::exchange(outcome->stdout_bytes, {}));
  if (request.on_stderr) request.on_stderr(std::exchange(outcome->stderr_bytes, {}));
  return outcome;
}

ProcessOutcome FakeProcessRunner::exited(std::int32_t exit_code, std::string stdout_bytes, std::string stderr_bytes) {
  ProcessOutcome outcome;
  outcome.exit_code = exit_code;
  outcome.stdout_bytes = std::move(stdout_bytes);
  outcome.stderr_bytes = std::move(stderr_bytes);
  return outcome;
}

}  // namespace tovix::platform
