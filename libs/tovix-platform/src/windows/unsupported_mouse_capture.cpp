// Until Raw Input and the cursor clip are used, this system has no native mouse capture: the session runs without.

#include "tovix/platform/mouse_capture.hpp"

namespace tovix::platform {

Result<std::unique_ptr<CaptureBackend>> make_system_capture_backend() {
  return fail("not_supported", "the native mouse capture is not supported on this platform");
}

}  // namespace tovix::platform
