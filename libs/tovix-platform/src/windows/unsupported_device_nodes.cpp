// Until the device installation services are read, this system lists no device nodes: the snapshot fails to open.

#include "tovix/platform/device_nodes.hpp"

namespace tovix::platform {
namespace {

class UnsupportedDeviceNodeSource final : public DeviceNodeSource {
 public:
  Result<std::unique_ptr<DeviceNodeSet>> open_present() override {
    return fail("not_supported", "listing device nodes is not supported on this platform");
  }
};

}  // namespace

std::unique_ptr<DeviceNodeSource> make_system_device_node_source() {
  return std::make_unique<UnsupportedDeviceNodeSource>();
}

}  // namespace tovix::platform
