#pragma once
// An elevation probe whose answer a test sets.

#include "tovix/platform/elevation.hpp"

namespace tovix::platform {

class FakeElevationProbe final : public ElevationProbe {
 public:
  explicit FakeElevationProbe(bool elevated = false) : elevated(elevated) {}
  bool is_elevated() override { return elevated; }

  bool elevated;
};

}  // namespace tovix::platform
