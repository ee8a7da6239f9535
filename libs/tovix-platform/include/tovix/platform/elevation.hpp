#pragma once
// Whether this process runs with full administrator rights (an elevated token on Windows, root here).

#include <memory>

namespace tovix::platform {

class ElevationProbe {
 public:
  virtual ~ElevationProbe() = default;
  // Never fails: a test that cannot be made answers false.
  virtual bool is_elevated() = 0;
};

std::unique_ptr<ElevationProbe> make_process_elevation_probe();

}  // namespace tovix::platform
