#pragma once
// The USB accessory layer: list the attached devices, find one by its platform id, open it, and the
// Android Open Accessory requests that identify the PC to a phone and switch it into accessory mode.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/pal/usb_device.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_env.hpp"
#include "tovix/pal/usb_error.hpp"

namespace tovix::pal::libusb_impl {

// Every attached device, in libusb's order. Fails only when libusb gives no device list; unreadable
// parts of a device leave those fields empty.
std::expected<std::vector<UsbDeviceInfo>, UsbError> enumerate_devices(UsbEnv& env = system_usb_env());

// Opens the device at the identity's platform id, provided its vendor and product ids still match.
std::expected<UsbDevice, UsbOpenError> open_by_platform_id(const UsbDeviceId& id, UsbEnv& env = system_usb_env());

// An opened device with the identity it was opened by.
struct OpenedUsbDevice {
  std::string platform_id;
  std::optional<std::string> serial;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  UsbDevice usb;
};

std::expected<OpenedUsbDevice, UsbOpenError> open_device(const UsbDeviceId& id, UsbEnv& env = system_usb_env());

// Why looking a platform id up did not give a device.
struct LookupError {
  std::optional<UsbError> enumerate_error;  // set when the enumeration itself failed
  std::string platform_id;                  // the id asked for
};

// The identity of the first device whose platform id equals `platform_id` byte for byte.
std::expected<UsbDeviceId, LookupError> lookup_platform_id(std::string_view platform_id,
                                                           UsbEnv& env = system_usb_env());

// "no device with platform_id X".
std::string not_found_text(std::string_view platform_id);
// The desktop's texts of a failed lookup: "enumerate failed: " + the USB error, or the not-found text.
std::string lookup_error_text(const LookupError& error);
// The same as the common failure value: "enumerate_failed" or "device_not_found", with the text as message.
tovix::Error to_error(const LookupError& error);

// The six texts a PC announces itself with; each is sent as UTF-8 plus one zero byte.
struct AoaIdentity {
  std::string manufacturer;
  std::string model;
  std::string description;
  std::string version;
  std::string uri;
  std::string serial;
};

// The accessory identity with the given program version ("Wexlo", "TovixR1", …).
AoaIdentity tovix_identity(std::string version);

struct AoaStep {
  std::string name;
  ControlRequest request;
};

inline constexpr std::uint8_t kAccessoryGetProtocol = 51;
inline constexpr std::uint8_t kAccessorySendString = 52;
inline constexpr std::uint8_t kAccessoryStart = 53;

// get_protocol, six send_… strings, start_accessory: in the order they must be sent.
std::vector<AoaStep> aoa_activation_steps(const AoaIdentity& identity);

// Why an activation did not complete.
struct ActivationError {
  enum class Kind { AlreadyAccessory, NotSupported, Open, Usb, ReenumTimeout };
  Kind kind = Kind::Usb;
  std::string platform_id;           // AlreadyAccessory, NotSupported
  std::uint16_t pid = 0;             // AlreadyAccessory
  std::optional<UsbOpenError> open;  // Open
  std::string step;                  // Usb
  std::optional<UsbError> usb;       // Usb
  std::uint64_t reenum_ms = 0;       // ReenumTimeout

  static ActivationError already_accessory(std::string platform_id, std::uint16_t pid);
  static ActivationError not_supported(std::string platform_id);
  static ActivationError open_failed(UsbOpenError error);
  static ActivationError usb_failed(std::string step, UsbError error);
  static ActivationError reenum_timeout(std::uint64_t reenum_ms);
};

std::string display_text(const ActivationError& error);

}  // namespace tovix::pal::libusb_impl
