// Sequences nobody wrote down: random payloads of every mapping kind driven through random inputs on fake time,
// with the engine's rules checked after every step (sequence_driver.hpp). The same driver is the fuzz target
// engine_sequence; the hand-written sequences below are its seeds too.

#include "engine/testing/sequence_driver.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace tovix_lib::runtime_engine::testing::sequence {
namespace {

struct Seed {
  const char* name;
  SequenceWriter steps;
};

SequenceWriter on(std::size_t payload) { return SequenceWriter().seed_payload(payload); }

// Aiming mode on and the first touch down.
SequenceWriter& aim(SequenceWriter& w) { return w.tap("KEYCODE_GRAVE", 1).wait(20).motion(0, 0); }

std::vector<Seed> seeds() {
  std::vector<Seed> out;
  {
    auto w = on(0);
    w.tap("KEYCODE_A", 20).wait(6000);
    out.push_back({"a tap shorter than a Hold macro's press list", w});
  }
  {
    auto w = on(0);
    w.key(true, "KEYCODE_B").wait(100).key(false, "KEYCODE_B").wait(5).key(true, "KEYCODE_B").wait(20).wait(5);
    w.key(false, "KEYCODE_B").wait(6000);
    out.push_back({"a press while a Hold macro's release list runs", w});
  }
  {
    auto w = on(0);
    w.key(true, "KEYCODE_B").wait(100).key(false, "KEYCODE_B").wait(5).key(true, "KEYCODE_B").wait(75).wait(20);
    w.key(false, "KEYCODE_B").wait(6000);
    out.push_back({"the rotation moves on under a Hold loop", w});
  }
  {
    auto w = on(1);
    aim(w).motion(200, 0).tap("KEYCODE_GRAVE", 1).tap("KEYCODE_GRAVE", 1).wait(300).motion(1, 0).motion(1, 0);
    out.push_back({"aiming mode left during a re-centre delay", w});
  }
  {
    auto w = on(1);
    aim(w).wait(5).motion(1, 0).wait(5).motion(200, 0).wait(50).wait(300).motion(2, 0).motion(2, 0);
    out.push_back({"an auto-release before the re-centre", w});
  }
  {
    auto w = on(1);
    aim(w).motion(200, 0).wait(10).key(true, "KEYCODE_SHIFT_LEFT").wait(100).motion(3, 0).motion(3, 0);
    w.key(false, "KEYCODE_SHIFT_LEFT").wait(100);
    out.push_back({"a FreeLook press during a re-centre delay", w});
  }
  {
    auto w = on(2);
    aim(w).motion(200, 0).tap("KEYCODE_GRAVE", 1).tap("KEYCODE_GRAVE", 1).wait(20).motion(0, 0);
    w.key(true, "KEYCODE_A").key(true, "KEYCODE_B").motion(200, 0).motion(1, 0).wait(10);
    w.key(false, "KEYCODE_A").key(false, "KEYCODE_B");
    out.push_back({"a Nonstop replacement left from before", w});
  }
  {
    auto w = on(1);
    aim(w).key(true, "KEYCODE_SHIFT_LEFT").wait(100).tap("KEYCODE_GRAVE", 1).tap("KEYCODE_GRAVE", 1).wait(300);
    w.motion(0, 0).key(false, "KEYCODE_SHIFT_LEFT").wait(100);
    out.push_back({"aiming mode left with a FreeLook key held", w});
  }
  {
    auto w = on(3);
    w.tap("KEYCODE_GRAVE", 1).key(true, "KEYCODE_SHIFT_LEFT").wait(30).motion(1, 0).motion(1, 0);
    w.key(false, "KEYCODE_SHIFT_LEFT").wait(30).motion(1, 0);
    out.push_back({"a FreeLook press before the first motion", w});
  }
  {
    auto w = on(3);
    aim(w);
    for (int i = 0; i < 120; ++i) w.motion(10, 0).wait(1);
    out.push_back({"turning without a boundary", w});
  }
  {
    auto w = on(3);
    aim(w);
    for (int i = 0; i < 20; ++i) w.motion(3, -3).wait(1).motion(-3, 3).wait(1);
    out.push_back({"back and forth at half steps", w});
  }
  {
    auto w = on(4);
    w.key(true, "KEYCODE_D").wait(1000).key(true, "KEYCODE_A").wait(1000).key(false, "KEYCODE_D").wait(6000);
    w.key(true, "KEYCODE_C").wait(1000).key(false, "KEYCODE_A").key(false, "KEYCODE_C").wait(1000);
    out.push_back({"Dpads with the worst records", w});
  }
  {
    auto w = on(1);
    aim(w).key(true, "KEYCODE_A").then(Op::stop_start).raw(0).motion(0, 0).key(false, "KEYCODE_A").wait(100);
    w.then(Op::stop_start).raw(255).key(true, "KEYCODE_B").wait(100);
    out.push_back({"stop and start with fingers down", w});
  }
  return out;
}

TEST(EngineSequences, TheWrittenSequencesKeepTheRules) {
  for (const auto& seed : seeds()) EXPECT_EQ(run(seed.steps.bytes()), "") << seed.name;

  // The fuzz target's seed corpus is written from these: TOVIX_ENGINE_SEEDS=<folder>.
  if (const char* folder = std::getenv("TOVIX_ENGINE_SEEDS")) {
    int n = 0;
    for (const auto& seed : seeds()) {
      std::ofstream file(std::filesystem::path(folder) / fmt::format("seed-{:02}", n++), std::ios::binary);
      file.write(reinterpret_cast<const char*>(seed.steps.bytes().data()),
                 static_cast<std::streamsize>(seed.steps.bytes().size()));
    }
  }
}

// Random sequences from a fixed list of seeds, so a failure replays; the failure names the seed, the payload and
// the last steps.
TEST(EngineSequences, RandomSequencesKeepTheRules) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kSequences = 10;  // sanitized, each takes far longer; the fuzz target runs many more
#else
  constexpr int kSequences = 400;
#endif
  for (int n = 0; n < kSequences; ++n) {
    std::mt19937_64 random(0x7ab1e5eedULL + static_cast<std::uint64_t>(n));
    std::vector<std::uint8_t> bytes(200 + random() % 1800);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string broken = run(bytes);
    ASSERT_EQ(broken, "") << "sequence " << n;
  }
}

}  // namespace
}  // namespace tovix_lib::runtime_engine::testing::sequence
