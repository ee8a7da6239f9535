// The system's device installation services and configuration manager, each call passed through as it answers.

#include <windows.h>

#include <setupapi.h>

#include <map>

#include "device_info_calls.hpp"

namespace tovix::platform {
namespace {

// Answers device queries by index over one device information set, which the object holds from
// construction until it destroys it. Each node that enum_device_info finds is kept in nodes_, and
// the property, id and status calls fetch it from there through node(), so they need no walk
// beforehand. Failures come back as the system's codes inside the answer. The opener at the end
// takes a new set on each call, so an index belongs to the object it was used with.
class SetupApiDeviceInfo final : public DeviceInfoCalls {
 public:
  explicit SetupApiDeviceInfo(HDEVINFO set) : set_(set) {}
  ~SetupApiDeviceInfo() override { (void)SetupDiDestroyDeviceInfoList(set_); }
  // A copy would destroy the same set a second time.
  SetupApiDeviceInfo(const SetupApiDeviceInfo&) = delete;
  SetupApiDeviceInfo& operator=(const SetupApiDeviceInfo&) = delete;

  DeviceInfoAnswer enum_device_info(DWORD index) override {
    SP_DEVINFO_DATA data{};
    // The system refuses the structure unless its size is filled in first.
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInfo(set_, index, &data)) return {false, GetLastError(), 0};
    nodes_[index] = data;
    return {true, ERROR_SUCCESS, 0};
  }

  DeviceInfoAnswer registry_property(DWORD index, DWORD property, std::span<BYTE> buffer) override {
    SP_DEVINFO_DATA* data = node(index);
    if (data == nullptr) return {false, ERROR_NO_SUCH_DEVINST, 0};
    DWORD required = 0;
    // With an empty buffer this fails, yet required still receives the size in bytes, which a
    // caller can use to allocate.
    const BOOL ok = SetupDiGetDeviceRegistryPropertyW(set_, data, property, nullptr, buffer.data(),
                                                      static_cast<DWORD>(buffer.size()), &required);
    return {ok != FALSE, ok ? ERROR_SUCCESS : GetLastError(), required};
  }

  DeviceInfoAnswer device_property(DWORD index, const DEVPROPKEY& key, std::span<BYTE> buffer) override {
    SP_DEVINFO_DATA* data = node(index);
    if (data == nullptr) return {false, ERROR_NO_SUCH_DEVINST, 0};
    DEVPROPTYPE type = 0;
    DWORD required = 0;
    const BOOL ok = SetupDiGetDevicePropertyW(set_, data, &key, &type, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              &required, 0);
    return {ok != FALSE, ok ? ERROR_SUCCESS : GetLastError(), required};
  }

  DeviceInfoAnswer instance_id(DWORD index, std::span<wchar_t> buffer) override {
    SP_DEVINFO_DATA* data = node(index);
    if (data == nullptr) return {false, ERROR_NO_SUCH_DEVINST, 0};
    DWORD required = 0;
    // Sizes here count wchar_t units with the terminating null, not bytes as in the property
    // calls.
    const BOOL ok = SetupDiGetDeviceInstanceIdW(set_, data, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                &required);
    return {ok != FALSE, ok ? ERROR_SUCCESS : GetLastError(), required};
  }

  CONFIGRET devnode_status(DWORD index, ULONG& status, ULONG& problem) override {
    SP_DEVINFO_DATA* data = node(index);
    if (data == nullptr) return CR_NO_SUCH_DEVINST;
    return CM_Get_DevNode_Status(&status, &problem, data->DevInst, 0);
  }

 private:
  // The node's data as the walk found it; an index not walked yet is looked up now.
  SP_DEVINFO_DATA* node(DWORD index) {
    auto it = nodes_.find(index);
    // A successful enumeration stores the node, so the second find hits; a failed one stores
    // nothing and is tried again next time.
    if (it == nodes_.end() && enum_device_info(index).ok) it = nodes_.find(index);
    return it == nodes_.end() ? nullptr : &it->second;
  }

  HDEVINFO set_;
  std::map<DWORD, SP_DEVINFO_DATA> nodes_;
};

}  // namespace

OpenDeviceInfo system_device_info() {
  return []() -> std::expected<std::unique_ptr<DeviceInfoCalls>, DWORD> {
    // DIGCF_ALLCLASSES makes a class GUID unnecessary; DIGCF_PRESENT leaves out devices that are
    // installed but not connected.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE || set == nullptr) return std::unexpected(GetLastError());
    return std::make_unique<SetupApiDeviceInfo>(set);
  };
}

}  // namespace tovix::platform
