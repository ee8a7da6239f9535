#include "tovix/base/hop_stamps.hpp"

namespace tovix::hop_stamps {

// The benches that read stamps run on Linux only.
void stamp(Hop) noexcept {}

}  // namespace tovix::hop_stamps
