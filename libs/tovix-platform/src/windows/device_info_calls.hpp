#pragma once
// The calls of the device installation services (SetupAPI) and the configuration manager that the node source
// makes, behind an interface of our own: the source's reading of their answers is tested against answers recorded
// from real machines, and runs on the system's own. Each call answers as the system's does.

#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>

#include <expected>
#include <functional>
#include <memory>
#include <span>

#include "tovix/platform/device_nodes.hpp"

namespace tovix::platform {

// What one call answered: whether it succeeded, GetLastError when it did not, and the size it reported (bytes of a
// property, UTF-16 units of an instance id).
struct DeviceInfoAnswer {
  bool ok = false;
  DWORD error = ERROR_SUCCESS;
  DWORD required = 0;
};

// One open set of the present nodes; the node at an index is the one SetupDiEnumDeviceInfo gives there.
class DeviceInfoCalls {
 public:
  virtual ~DeviceInfoCalls() = default;

  virtual DeviceInfoAnswer enum_device_info(DWORD index) = 0;
  // The reads of a node at an index that enum_device_info found. An empty buffer asks for the size alone.
  virtual DeviceInfoAnswer registry_property(DWORD index, DWORD property, std::span<BYTE> buffer) = 0;
  virtual DeviceInfoAnswer device_property(DWORD index, const DEVPROPKEY& key, std::span<BYTE> buffer) = 0;
  virtual DeviceInfoAnswer instance_id(DWORD index, std::span<wchar_t> buffer) = 0;
  // CM_Get_DevNode_Status on the node's device instance: CR_SUCCESS or what it failed with.
  virtual CONFIGRET devnode_status(DWORD index, ULONG& status, ULONG& problem) = 0;
};

// Opens a set of every present node of every setup class, or gives the Win32 error that opening failed with.
using OpenDeviceInfo = std::function<std::expected<std::unique_ptr<DeviceInfoCalls>, DWORD>()>;

// SetupDiGetClassDevsW with no class, no enumerator and DIGCF_ALLCLASSES | DIGCF_PRESENT.
OpenDeviceInfo system_device_info();

// The node source that reads the answers of the sets `open` gives.
std::unique_ptr<DeviceNodeSource> make_device_info_node_source(OpenDeviceInfo open);

}  // namespace tovix::platform
