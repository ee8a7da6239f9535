/*
 * Answers process requests from a test's handler without starting anything. The request is
 * recorded first, so even one refused for want of a handler can be inspected.
 */
#include "tovix/platform/fake/fake_process_runner.hpp"

namespace tovix::platform {

Result<ProcessOutcome> FakeProcessRunner::run(const ProcessRequest& request) {
  requests.push_back(request);
  if (!handler) return fail("spawn_failed", "No such file or directory (os error 2)");
  return handler(request);
}

ProcessOutcome FakeProcessRunner::exited(std::int32_t exit_code, std::string stdout_bytes, std::string stderr_bytes) {
  ProcessOutcome outcome;
  outcome.exit_code = exit_code;
  outcome.stdout_bytes = std::move(stdout_bytes);
  outcome.stderr_bytes = std::move(stderr_bytes);
  return outcome;
}

}  // namespace tovix::platform
