/*
 * Reports the process as elevated when its effective user id, read anew at each call, is 0 (root).
 */
#include <unistd.h>

#include "tovix/platform/elevation.hpp"

namespace tovix::platform {
namespace {

class ProcessElevationProbe final : public ElevationProbe {
 public:
  bool is_elevated() override { return geteuid() == 0; }
};

}  // namespace

std::unique_ptr<ElevationProbe> make_process_elevation_probe() { return std::make_unique<ProcessElevationProbe>(); }

}  // namespace tovix::platform
