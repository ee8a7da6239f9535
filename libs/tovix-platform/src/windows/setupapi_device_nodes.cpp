// This machine's present device nodes as the device installation services and the configuration manager give
// them. Every property is read in the two calls the system asks for: one for the size, one into a zeroed buffer of
// that size.

#include <windows.h>

#include <setupapi.h>

#include <fmt/format.h>

#include <utility>

#include "device_info_calls.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::platform {
namespace {

// The keys of the two device properties the callers read, as the system defines them.
constexpr DEVPROPKEY kDriverInfPath{{0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}}, 5};
constexpr DEVPROPKEY kBusReportedDeviceDesc{
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

// Instance ids are read into this many UTF-16 units; a longer one cannot be read.
constexpr DWORD kInstanceIdUnits = 512;

std::optional<DWORD> registry_code(NodeProperty which) {
  switch (which) {
    case NodeProperty::hardware_ids:
      return SPDRP_HARDWAREID;
    case NodeProperty::compatible_ids:
      return SPDRP_COMPATIBLEIDS;
    case NodeProperty::class_name:
      return SPDRP_CLASS;
    case NodeProperty::class_guid:
      return SPDRP_CLASSGUID;
    case NodeProperty::service:
      return SPDRP_SERVICE;
    case NodeProperty::friendly_name:
      return SPDRP_FRIENDLYNAME;
    case NodeProperty::device_desc:
      return SPDRP_DEVICEDESC;
    case NodeProperty::manufacturer:
      return SPDRP_MFG;
    case NodeProperty::driver_inf_path:
    case NodeProperty::bus_reported_desc:
      break;
  }
  return std::nullopt;
}

// The system's description of the error, then its HRESULT; the HRESULT alone when there is no description.
std::string describe(DWORD error) {
  const std::string hresult = fmt::format("0x{:08X}", static_cast<std::uint32_t>(HRESULT_FROM_WIN32(error)));
  std::string description = tovix::win32::system_message(error);
  // What system_message says of a code the system has no text for.
  if (description == fmt::format("Unknown error {}", error)) return hresult;
  return fmt::format("{} ({})", description, hresult);
}

class DeviceInfoNodeSet final : public DeviceNodeSet {
 public:
  explicit DeviceInfoNodeSet(std::unique_ptr<DeviceInfoCalls> calls) : calls_(std::move(calls)) {}

  NodeLookup node_at(std::uint32_t index) override {
    const DeviceInfoAnswer answer = calls_->enum_device_info(index);
    if (answer.ok) return NodeLookup::found;
    return answer.error == ERROR_NO_MORE_ITEMS ? NodeLookup::no_more_items : NodeLookup::failed;
  }

  std::optional<std::vector<std::uint8_t>> property(std::uint32_t index, NodeProperty which) override {
    const auto code = registry_code(which);
    return read_twice([&](std::span<BYTE> buffer) {
      if (code) return calls_->registry_property(index, *code, buffer);
      return calls_->device_property(
          index, which == NodeProperty::driver_inf_path ? kDriverInfPath : kBusReportedDeviceDesc, buffer);
    });
  }

  std::optional<std::u16string> instance_id(std::uint32_t index) override {
    std::vector<wchar_t> buffer(kInstanceIdUnits, L'\0');
    if (!calls_->instance_id(index, buffer).ok) return std::nullopt;
    std::u16string units;
    for (wchar_t unit : buffer) {
      if (unit == L'\0') break;
      units.push_back(static_cast<char16_t>(unit));
    }
    return units;
  }

  std::optional<NodeStatus> status(std::uint32_t index) override {
    ULONG bits = 0;
    ULONG problem = 0;
    if (calls_->devnode_status(index, bits, problem) != CR_SUCCESS) return std::nullopt;
    return NodeStatus{bits, problem};
  }

 private:
  // The size first (that call fails by design), then the bytes; a size of 0 or a failed second call is no value.
  template <class Call>
  static std::optional<std::vector<std::uint8_t>> read_twice(Call call) {
    const DWORD size = call(std::span<BYTE>{}).required;
    if (size == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(size, 0);
    if (!call(std::span<BYTE>(bytes.data(), bytes.size())).ok) return std::nullopt;
    return bytes;
  }

  std::unique_ptr<DeviceInfoCalls> calls_;
};

class DeviceInfoNodeSource final : public DeviceNodeSource {
 public:
  explicit DeviceInfoNodeSource(OpenDeviceInfo open) : open_(std::move(open)) {}

  Result<std::unique_ptr<DeviceNodeSet>> open_present() override {
    auto calls = open_();
    if (!calls) return fail("setupapi_failed", describe(calls.error()));
    return std::make_unique<DeviceInfoNodeSet>(std::move(*calls));
  }

 private:
  OpenDeviceInfo open_;
};

}  // namespace

std::unique_ptr<DeviceNodeSource> make_device_info_node_source(OpenDeviceInfo open) {
  return std::make_unique<DeviceInfoNodeSource>(std::move(open));
}

std::unique_ptr<DeviceNodeSource> make_system_device_node_source() {
  return make_device_info_node_source(system_device_info());
}

}  // namespace tovix::platform
