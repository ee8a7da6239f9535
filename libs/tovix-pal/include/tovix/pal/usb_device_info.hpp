#pragma once
// The record of one attached USB device and the rules that derive its fields: the platform id that
// names it while it stays at one address, its capability class and its hardware ids.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovix::pal {

// Identity of an attached device: what the desktop hands out for a device and opens it by again.
struct UsbDeviceId {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string platform_id;
  std::optional<std::string> serial;

  bool operator==(const UsbDeviceId&) const = default;
};

// One alternate setting of one interface of the active configuration.
struct UsbInterfaceInfo {
  std::uint8_t interface_number = 0;
  std::uint8_t alt_setting = 0;
  std::uint8_t class_code = 0;  // "class" in JSON
  std::uint8_t subclass = 0;
  std::uint8_t protocol = 0;
  std::string hardware_id;
  std::optional<std::string> current_driver;  // filled only by driver inspection

  bool operator==(const UsbInterfaceInfo&) const = default;
};

enum class UsbCapability { AoaAccessory, AndroidCandidate, Esp32Bridge, Other };

std::string_view display_name(UsbCapability capability);  // "AoaAccessory"
std::string_view json_name(UsbCapability capability);     // "aoa_accessory"

struct UsbDeviceInfo {
  UsbDeviceId id;  // always equal to the fields of the same names below
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> serial;
  std::vector<UsbInterfaceInfo> interfaces;
  std::string platform_id;
  UsbCapability capability = UsbCapability::Other;
  std::uint16_t bcd_device = 0;

  bool operator==(const UsbDeviceInfo&) const = default;
};

inline constexpr std::uint16_t kGoogleVendorId = 0x18D1;

// Product ids a phone takes in accessory mode (0x2D00 to 0x2D05).
constexpr bool is_accessory_product_id(std::uint16_t pid) { return pid >= 0x2D00 && pid <= 0x2D05; }

// "bus-001/addr-014/port-3.2"; the port part only when the port path is known.
std::string build_platform_id(std::uint8_t bus, std::uint8_t address, std::span<const std::uint8_t> ports);

// "USB\VID_18D1&PID_4EE7&MI_00": the hardware id of one interface node.
std::string interface_hardware_id(std::uint16_t vid, std::uint16_t pid, std::uint8_t interface_number);

UsbCapability classify_device(std::uint16_t vid, std::uint16_t pid, std::span<const UsbInterfaceInfo> interfaces);

// The device version as the system reports it: the top BCD digit read as decimal, so 0x1234 gives 0x0C34.
constexpr std::uint16_t decode_bcd_device(std::uint16_t raw) {
  const unsigned d1 = (raw >> 12) & 0xF;
  const unsigned d2 = (raw >> 8) & 0xF;
  return static_cast<std::uint16_t>((10 * d1 + d2) * 256 + (raw & 0xFF));
}

// "0x18d1": four or more lower-case hex digits, as ids are shown to people.
std::string hex_id(std::uint16_t value);

}  // namespace tovix::pal
