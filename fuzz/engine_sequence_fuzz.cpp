// The mapping engine driven through a sequence the input spells out (payload of every mapping kind, then keys,
// motion, wheel, cursor, loads, releases, orientation and transform, stop and start, time steps), on fake time:
// after every step no more than ten fingers, each held by a mapper of the scene, the phone's view agreeing with the
// finger table, no touch after Stop or after a release of everything with no input since, no finger down with
// every key up and nothing left to run, and no pass doing more than its bound of work.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "engine/sequence_driver.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string broken = tovix_lib::runtime_engine::testing::sequence::run(std::span(data, size));
  if (!broken.empty()) std::fprintf(stderr, "%s\n", broken.c_str());
  tovix::fuzz::check(broken.empty(), "the engine keeps its rules");
  return 0;
}
