#pragma once
// A process runner for tests: records every request and answers from a handler, so exit statuses that no
// Linux child can produce (259, 3010, 0xE000022F as a signed 32-bit number) can be played.

#include <functional>
#include <vector>

#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {

class FakeProcessRunner final : public ProcessRunner {
 public:
  using Handler = std::function<Result<ProcessOutcome>(const ProcessRequest&)>;

  FakeProcessRunner() = default;
  explicit FakeProcessRunner(Handler handler) : handler(std::move(handler)) {}

  // Without a handler every run fails to start.
  Result<ProcessOutcome> run(const ProcessRequest& request) override;

  // An outcome with these parts, for handlers.
  static ProcessOutcome exited(std::int32_t exit_code, std::string stdout_bytes = {}, std::string stderr_bytes = {});

  Handler handler;
  std::vector<ProcessRequest> requests;
};

}  // namespace tovix::platform
