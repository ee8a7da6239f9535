// The engine against its reference model: RapidCheck draws sequences (a scene of the model's family, then keys,
// key pairs, motion, cursor taps, orientation and transform changes, releases, loads, stop and start, time) and
// shrinks one that parts engine and model to its shortest. Every sequence runs the engine on its thread through
// the bridge, stopped and started by it, on fake time. The same driver is the fuzz target engine_sequence.
// Thread suites (the tsan preset runs them): EngineModel

#include "engine/testing/model_driver.hpp"

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace tovix_lib::runtime_engine::testing::model {
namespace {

std::uint64_t env_or(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : fallback;
}

// A fixed seed, so a run replays; TOVIX_MODEL_SEED and TOVIX_MODEL_RUNS try others, TOVIX_MODEL_NO_SHRINK reports
// the first failing sequence as drawn.
TEST(EngineModel, EveryControlsFingersAreWhereTheModelSays) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRuns = 150;
#else
  constexpr int kRuns = 1000;
#endif
  rc::detail::TestParams params;
  params.seed = env_or("TOVIX_MODEL_SEED", 0x5eed0063);
  params.maxSuccess = static_cast<int>(env_or("TOVIX_MODEL_RUNS", kRuns));
  params.maxSize = 400;
  params.disableShrinking = std::getenv("TOVIX_MODEL_NO_SHRINK") != nullptr;  // shows a slow shrink's case at once
  rc::detail::TestMetadata metadata;
  metadata.id = metadata.description = "engine model";
  const auto result = rc::detail::checkTestable(
      [] {
        const auto bytes = *rc::gen::scale(3.0, rc::gen::arbitrary<std::vector<std::uint8_t>>());
        const std::string broken = run(bytes);
        if (!broken.empty()) RC_FAIL(broken);
      },
      metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream out;
    rc::detail::printResultMessage(result, out);
    FAIL() << out.str();
  }
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::testing::model
