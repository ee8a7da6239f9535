#pragma once
// The reference model's random source: the engine's xorshift64* written from its rules, one stream for the whole
// engine. A test that seeds the engine's source with the same word and draws here in the engine's order (every
// control that draws, in the order its rules give) knows every random number the engine will use.

#include <cstdint>

namespace tovix_lib::runtime_engine::testing::model {

class ModelRng {
 public:
  explicit ModelRng(std::uint64_t state = 1) : x_(state) {}

  // One draw in [0, 1): the state advanced once, 53 bits of its scrambled word.
  double next() {
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    const std::uint64_t word = x_ * 0x2545F4914F6CDD1DULL;
    return static_cast<double>(word >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t x_;
};

}  // namespace tovix_lib::runtime_engine::testing::model
