// The mapping engine driven through a sequence the input spells out, on fake time, twice over.
// First through records of every kind, nonsense included (sequence_driver.hpp): after every step no more than ten
// fingers, each held by a mapper of the scene, the phone's view agreeing with the finger table, no touch after
// Stop or after a release of everything with no input since, no finger down with every key up and nothing left
// to run, and no pass doing more than its bound of work.
// Then through a scene of the reference model's family (model_driver.hpp): after every pass each control's
// fingers are on the phone exactly where the model says.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "engine/testing/model_driver.hpp"
#include "engine/testing/sequence_driver.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace testing = tovix_lib::runtime_engine::testing;
  const std::string broken = testing::sequence::run(std::span(data, size));
  if (!broken.empty()) std::fprintf(stderr, "%s\n", broken.c_str());
  tovix::fuzz::check(broken.empty(), "the engine keeps its rules");
  const std::string parted = testing::model::run(std::span(data, size));
  if (!parted.empty()) std::fprintf(stderr, "%s\n", parted.c_str());
  tovix::fuzz::check(parted.empty(), "the engine agrees with its reference model");
  return 0;
}
