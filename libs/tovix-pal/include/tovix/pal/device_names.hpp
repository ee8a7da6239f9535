#pragma once
// Names that the operating system's device store shows for USB devices. The enumeration uses them only as
// a fallback product name for a device whose own product string cannot be read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovix::platform {
class DeviceNodeSource;
}

namespace tovix::pal {

struct SystemDeviceName {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string name;                   // untrimmed, never blank nor "USB Composite Device"
  std::optional<std::string> serial;  // from the instance id, when it holds a plain one
};

class DeviceNameProvider {
 public:
  virtual ~DeviceNameProvider() = default;
  // Whole-device entries, in the device store's order.
  virtual std::vector<SystemDeviceName> device_names() const = 0;
};

// No names: what scripted tests use.
class NoDeviceNames final : public DeviceNameProvider {
 public:
  std::vector<SystemDeviceName> device_names() const override { return {}; }
};

// Walks the present device nodes of the store (SetupAPI on Windows, sysfs here) for USB whole-device
// nodes and their bus-reported description, friendly name or description.
class DeviceStoreNames final : public DeviceNameProvider {
 public:
  explicit DeviceStoreNames(platform::DeviceNodeSource& source) : source_(source) {}
  std::vector<SystemDeviceName> device_names() const override;

 private:
  platform::DeviceNodeSource& source_;
};

// The machine's device store.
const DeviceNameProvider& system_device_names();

// The fallback product name: with a device serial the entry of the same serial, else the first entry of
// the same ids; nothing when that name is blank after trimming.
std::optional<std::string> fallback_product_name(const std::vector<SystemDeviceName>& names, std::uint16_t vid,
                                                 std::uint16_t pid, const std::optional<std::string>& serial);

}  // namespace tovix::pal
