// Until the running copy's place is a named object of the session, this system cannot tell whether another copy
// runs: the claim fails, and the program starts anyway as it does wherever the place cannot be made.

#include "tovix/platform/single_instance.hpp"

namespace tovix::platform {

Result<InstanceClaim> claim_instance(const std::filesystem::path&, std::string_view, std::chrono::milliseconds) {
  return fail("instance_place_failed", "the running copy's place is not supported on this platform");
}

}  // namespace tovix::platform
