#pragma once
// For tests whose effect announces itself nowhere (a file another process writes, a device showing up on the bus):
// looks again and again until the effect is there or the limit has passed. Where the effect has an event (a
// condition, a channel, a read with a deadline), wait on that instead.

#include <chrono>

#include "tovix/base/clock.hpp"

namespace tovix {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const Clock& clock = system_clock();
  const auto deadline = saturating_deadline(clock.now(), static_cast<std::uint64_t>(limit.count()));
  while (!done()) {
    if (clock.now() >= deadline) return done();
    clock.sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tovix
