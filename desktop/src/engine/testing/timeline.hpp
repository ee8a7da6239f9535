#pragma once
// A whole engine on fake time for timeline tests: commands go in at engine time t, reports and events come out
// stamped with the time they left.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "engine/testing/fakes.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib::runtime_engine::testing {

using Timeline = std::vector<Output>;

inline constexpr const char* kTouchOn = "mapping tovix://engine-touch-active true";
inline constexpr const char* kTouchOff = "mapping tovix://engine-touch-active false";

inline config::EngineLoadPayload payload(std::string_view json) {
  auto value = tovix::json::parse(json);
  EXPECT_TRUE(value) << json;
  auto read = config::read_load_payload(std::move(*value));
  EXPECT_TRUE(read) << json;
  return std::move(*read);
}

// One scene holding `mappings` (a JSON array text).
inline command::Load scene(std::string_view mappings) {
  return {payload(std::string(R"({"config":{"scenes":[{"id":"s","name":"S","mappings":)") + std::string(mappings) +
                  "}]}}")};
}

inline command::Key key(std::string name, bool down, InputSource source = InputSource::keyboard) {
  return {std::move(name), source, down};
}

struct EngineRig {
  FakeClock clock;
  std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>(clock);
  std::shared_ptr<engine::Engine> engine;

  explicit EngineRig(std::vector<double> random = {0.5})
      : engine(engine::Engine::create({clock.handle(), std::make_unique<ScriptedRandom>(std::move(random)),
                                       std::make_shared<RecordingHidSink>(log),
                                       std::make_shared<RecordingEmitter>(log)})) {}

  // Runs the loop's passes up to time t (one at every deadline on the way), then one pass at t with `command`.
  bool at(double t, std::optional<EngineCommand> command = std::nullopt) {
    for (;;) {
      const double wake = clock.now() + engine->wait_ms();
      if (wake >= t) break;
      clock.set(wake);
      engine->pass(std::nullopt);
    }
    clock.set(t);
    return engine->pass(std::move(command));
  }
  Timeline take() { return log->take(); }
  // Only the touch reports, as "t: report".
  std::vector<std::string> touches() {
    std::vector<std::string> out;
    for (const auto& o : log->take())
      if (o.what.starts_with("touch")) out.push_back(std::to_string(static_cast<int>(o.at)) + ": " + o.what);
    return out;
  }
};

}  // namespace tovix_lib::runtime_engine::testing
