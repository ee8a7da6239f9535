/*
 * Derives a USB device's identifying texts and its capability from its bus position, ids and
 * interfaces. classify_device tests the vendor and product ids before the interface classes, so a
 * recognised id decides the capability whatever the interfaces say.
 */
#include "tovix/pal/usb_device_info.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovix::pal {

std::string_view display_name(UsbCapability capability) {
  switch (capability) {
    case UsbCapability::AoaAccessory:
      return "AoaAccessory";
    case UsbCapability::AndroidCandidate:
      return "AndroidCandidate";
    case UsbCapability::Esp32Bridge:
      return "Esp32Bridge";
    case UsbCapability::Other:
      return "Other";
  }
  return "Other";
}

std::string_view json_name(UsbCapability capability) {
  switch (capability) {
    case UsbCapability::AoaAccessory:
      return "aoa_accessory";
    case UsbCapability::AndroidCandidate:
      return "android_candidate";
    case UsbCapability::Esp32Bridge:
      return "esp32_bridge";
    case UsbCapability::Other:
      return "other";
  }
  return "other";
}

std::string build_platform_id(std::uint8_t bus, std::uint8_t address, std::span<const std::uint8_t> ports) {
  std::string text = fmt::format("bus-{:03}/addr-{:03}", bus, address);
  // Ports are joined with dots: bus 1, address 14, ports 3 and 2 give bus-001/addr-014/port-3.2.
  // Without ports the last part is left out.
  if (!ports.empty()) text += fmt::format("/port-{}", fmt::join(ports, "."));
  return text;
}

std::string interface_hardware_id(std::uint16_t vid, std::uint16_t pid, std::uint8_t interface_number) {
  return fmt::format("USB\\VID_{:04X}&PID_{:04X}&MI_{:02X}", vid, pid, interface_number);
}

UsbCapability classify_device(std::uint16_t vid, std::uint16_t pid, std::span<const UsbInterfaceInfo> interfaces) {
  // Espressif's native USB and the CH340 adapter in front of the bridge board.
  if (vid == 0x303A || vid == 0x1A86) return UsbCapability::Esp32Bridge;
  // Must come before the class check, or an accessory with a 0xFF interface would count as
  // AndroidCandidate.
  if (vid == kGoogleVendorId && is_accessory_product_id(pid)) return UsbCapability::AoaAccessory;
  // One matching interface is enough; with no interfaces any_of is false and the device is Other.
  const bool phone_like = std::any_of(interfaces.begin(), interfaces.end(), [](const UsbInterfaceInfo& i) {
    return i.class_code == 0x00 || i.class_code == 0x02 || i.class_code == 0x06 || i.class_code == 0x0A ||
           i.class_code == 0xFF;
  });
  return phone_like ? UsbCapability::AndroidCandidate : UsbCapability::Other;
}

std::string hex_id(std::uint16_t value) { return fmt::format("0x{:04x}", value); }

}  // namespace tovix::pal
