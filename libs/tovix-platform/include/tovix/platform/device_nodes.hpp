#pragma once
// Present device nodes as the Windows device installation services describe them: a snapshot walked by index,
// each node with its hardware ids, compatible ids, registry and device properties, and its instance id.
//
// Properties come back as the raw UTF-16LE bytes the system stores, so that the callers decode them with the
// same rules everywhere (text values cut at the first NUL, lists split at NULs). A property that is missing or
// cannot be read is std::nullopt; callers never learn why, exactly as with the system's two-call reads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix::platform {

enum class NodeProperty {
  hardware_ids,    // list
  compatible_ids,  // list
  class_name,      // setup class name
  class_guid,      // setup class GUID text
  service,         // function driver service
  friendly_name,
  device_desc,
  manufacturer,
  driver_inf_path,    // INF file name of the installed driver
  bus_reported_desc,  // description the device itself reports
};

// What stepping to one index of the snapshot gave.
enum class NodeLookup { found, no_more_items, failed };

// A node's state as the configuration manager keeps it: its DN_ status bits and its problem number (0 for none).
struct NodeStatus {
  std::uint32_t bits = 0;
  std::uint32_t problem = 0;
  bool operator==(const NodeStatus&) const = default;
};
inline constexpr std::uint32_t kNodeDriverLoaded = 0x2;     // DN_DRIVER_LOADED
inline constexpr std::uint32_t kNodeStarted = 0x8;          // DN_STARTED
inline constexpr std::uint32_t kNodeHasProblem = 0x400;     // DN_HAS_PROBLEM
inline constexpr std::uint32_t kProblemFailedInstall = 28;  // CM_PROB_FAILED_INSTALL: no driver installed

// One snapshot of the present nodes; valid until destroyed. Indices are those of the system's walk.
class DeviceNodeSet {
 public:
  virtual ~DeviceNodeSet() = default;

  virtual NodeLookup node_at(std::uint32_t index) = 0;
  // Raw property bytes of a node that node_at found, or nullopt when absent or unreadable.
  virtual std::optional<std::vector<std::uint8_t>> property(std::uint32_t index, NodeProperty which) = 0;
  // The instance id as UTF-16 units (may hold unpaired surrogates), or nullopt when it cannot be read.
  virtual std::optional<std::u16string> instance_id(std::uint32_t index) = 0;
  // The node's status and problem number, or nullopt when they cannot be read.
  virtual std::optional<NodeStatus> status(std::uint32_t index) = 0;
};

class DeviceNodeSource {
 public:
  virtual ~DeviceNodeSource() = default;

  // Opens a snapshot of every present node of every setup class. The error's message is the system's text
  // for the failure (what the caller quotes after its own prefix).
  virtual Result<std::unique_ptr<DeviceNodeSet>> open_present() = 0;
};

// The source of this machine: on Linux the USB devices and interfaces under `usb_devices_root`
// (normally /sys/bus/usb/devices), described with the ids and properties Windows would give them.
std::unique_ptr<DeviceNodeSource> make_sysfs_device_node_source(std::filesystem::path usb_devices_root);

// This machine's present nodes: the sysfs source at kSysfsUsbDevicesRoot on Linux, the device installation
// services on Windows.
std::unique_ptr<DeviceNodeSource> make_system_device_node_source();

// The default root of the sysfs source.
inline constexpr std::string_view kSysfsUsbDevicesRoot = "/sys/bus/usb/devices";

// UTF-16LE encodings that property blobs use; shared by the implementations and their tests.
std::vector<std::uint8_t> encode_text_property(std::string_view utf8);
std::vector<std::uint8_t> encode_list_property(const std::vector<std::string>& utf8_items);
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace tovix::platform
