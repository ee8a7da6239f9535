/*
 * Turns the raw device list of a libusb backend into device descriptions, opens one device by its
 * identity, and builds the requests that switch a phone into accessory mode. Listing tolerates
 * trouble with a single device, while opening reports the refusal of the device it matched. Both
 * take a fresh list and build the platform id through the same helper, so an id from a listing can
 * later be matched by exact comparison. Looking up an id runs a full enumeration, string reads
 * included. Failures travel as values, and the closing functions turn them into text.
 */
#include "tovix/pal/libusb_impl.hpp"

#include <libusb-1.0/libusb.h>

#include <array>

#include "tovix/pal/utf16.hpp"

#ifndef TOVIX_ACCESSORY_HOST
// Host name only: tovix_identity puts the scheme before it and the path after it. A build can
// define its own value.
#define TOVIX_ACCESSORY_HOST "www.wexlo.com"
#endif

namespace tovix::pal::libusb_impl {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint32_t kLanguageListTimeoutMs = 50;
// The limits hold per transfer. A device that answers the language list and then goes silent can
// hold up enumeration for about 50 + 3 * 80 = 290 ms.
constexpr std::uint32_t kStringTimeoutMs = 80;

// A string descriptor answer is whole when its first byte is its own, even, length.
std::optional<std::vector<std::uint8_t>> read_string_descriptor(RawHandle& handle, std::uint8_t index,
                                                                std::uint16_t language, std::uint32_t timeout_ms) {
  // The length field of a descriptor is one byte, so 255 bytes are enough for any answer.
  std::array<std::uint8_t, 255> buffer{};
  // The high byte of the value is the descriptor type, 3 for strings, and the low byte the index:
  // index 2 gives 0x0302.
  const int rc = handle.control_transfer(0x80, kGetDescriptor, static_cast<std::uint16_t>(0x0300 | index), language,
                                         buffer, timeout_ms);
  // Negative libusb codes also fall under rc < 2, so the copy below gets a positive count. A bare
  // two-byte header passes and stands for an empty string.
  if (rc < 2 || rc % 2 != 0 || buffer[0] != rc) return std::nullopt;
  return std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + rc);
}

struct DeviceStrings {
  std::optional<std::string> manufacturer, product, serial;
};

// Reads the strings in the first language the device lists. Without a usable list nothing more is
// asked and the three strings stay unset; later on, one failed string does not affect the others.
DeviceStrings read_strings(RawHandle& handle, const RawDeviceDescriptor& d) {
  DeviceStrings out;
  const auto languages = read_string_descriptor(handle, 0, 0, kLanguageListTimeoutMs);
  // Two header bytes and one two-byte language code make four.
  if (!languages || languages->size() < 4) return out;
  // The code is little-endian: bytes 09 04 give 0x0409.
  const std::uint16_t language = static_cast<std::uint16_t>((*languages)[2] | ((*languages)[3] << 8));
  auto read = [&](std::uint8_t index) -> std::optional<std::string> {
    // In a device descriptor index 0 means there is no such string, and asking for it would fetch
    // the language list instead.
    if (index == 0) return std::nullopt;
    const auto answer = read_string_descriptor(handle, index, language, kStringTimeoutMs);
    if (!answer) return std::nullopt;
    return utf16_to_utf8(utf16le_units(std::span(*answer).subspan(2)));
  };
  out.manufacturer = read(d.manufacturer_index);
  out.product = read(d.product_index);
  out.serial = read(d.serial_index);
  return out;
}

// The bus address is part of the id, so a device that comes back under a new address gets a new
// id.
std::string platform_id_of(const RawDeviceList& list, std::size_t i) {
  const std::vector<std::uint8_t> ports = list.port_numbers(i);
  return build_platform_id(list.bus_number(i), list.address(i), ports);
}

// Keeps the libusb codes -1 to -12 and folds the rest into -99, the code of LIBUSB_ERROR_OTHER: -6
// stays -6, -42 becomes -99.
std::int64_t open_native_code(int rc) { return rc <= -1 && rc >= -12 ? rc : -99; }

}  // namespace

std::expected<std::vector<UsbDeviceInfo>, UsbError> enumerate_devices(UsbEnv& env) {
  const std::vector<SystemDeviceName> names = env.names.device_names();
  auto list = env.backend.device_list();
  if (!list) return std::unexpected(usb_error_from_libusb(list.error()));
  std::vector<UsbDeviceInfo> devices;
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const std::string platform_id = platform_id_of(**list, i);
    const auto descriptor = (*list)->device_descriptor(i);
    if (!descriptor) continue;
    UsbDeviceInfo info;
    info.vid = descriptor->vid;
    info.pid = descriptor->pid;
    info.platform_id = platform_id;
    // Without a readable configuration the device stays in the result with no interfaces, and is
    // classified with an empty interface list.
    if (auto interfaces = (*list)->active_config_interfaces(i)) {
      for (const RawInterface& raw : *interfaces) {
        // Alternate settings become entries of their own but share a hardware id, which is built
        // from the interface number.
        info.interfaces.push_back({raw.number, raw.alt_setting, raw.class_code, raw.subclass, raw.protocol,
                                   interface_hardware_id(info.vid, info.pid, raw.number), std::nullopt});
      }
    }
    info.capability = classify_device(info.vid, info.pid, info.interfaces);
    // A refused open is no error here; it only leaves the strings unset.
    if (auto handle = (*list)->open(i)) {
      DeviceStrings strings = read_strings(**handle, *descriptor);
      info.manufacturer = std::move(strings.manufacturer);
      info.product = std::move(strings.product);
      info.serial = std::move(strings.serial);
    }
    // Has to follow the string reads, since the serial helps to choose among stored names. A
    // product string that is present but empty keeps the fallback out.
    if (!info.product && !names.empty()) {
      info.product = fallback_product_name(names, info.vid, info.pid, info.serial);
    }
    info.bcd_device = decode_bcd_device(descriptor->bcd_device);
    info.id = UsbDeviceId{info.vid, info.pid, info.platform_id, info.serial};
    devices.push_back(std::move(info));
  }
  return devices;
}

// Takes the first device whose platform id, vid and pid all agree; the serial in the id is not
// compared.
std::expected<UsbDevice, UsbOpenError> open_by_platform_id(const UsbDeviceId& id, UsbEnv& env) {
  auto list = env.backend.device_list();
  if (!list) {
    return std::unexpected(UsbOpenError{UsbOpenErrorKind::DeviceGone, id.platform_id,
                                        "enumerate failed: " + std::string(libusb_error_short_name(list.error())),
                                        std::nullopt});
  }
  for (std::size_t i = 0; i < (*list)->size(); ++i) {
    const std::string platform_id = platform_id_of(**list, i);
    const auto descriptor = (*list)->device_descriptor(i);
    // The vid and pid guard against another device, or the same one in another mode, sitting at
    // the same bus position.
    if (!descriptor || platform_id != id.platform_id || descriptor->vid != id.vid || descriptor->pid != id.pid) {
      continue;
    }
    auto handle = (*list)->open(i);
    if (!handle) {
      const int rc = handle.error();
      return std::unexpected(UsbOpenError{open_error_kind(rc), id.platform_id, std::string(libusb_error_short_name(rc)),
                                          open_native_code(rc)});
    }
    return UsbDevice(std::move(*handle), platform_id);
  }
  return std::unexpected(
      UsbOpenError{UsbOpenErrorKind::DeviceGone, id.platform_id, "device no longer present", std::nullopt});
}

std::expected<OpenedUsbDevice, UsbOpenError> open_device(const UsbDeviceId& id, UsbEnv& env) {
  auto usb = open_by_platform_id(id, env);
  if (!usb) return std::unexpected(std::move(usb.error()));
  // The serial is the caller's; it is not read again from the opened device.
  return OpenedUsbDevice{id.platform_id, id.serial, id.vid, id.pid, std::move(*usb)};
}

// The two failures differ by enumerate_error: set when listing failed, empty when the listing
// worked but held no such id.
std::expected<UsbDeviceId, LookupError> lookup_platform_id(std::string_view platform_id, UsbEnv& env) {
  auto devices = enumerate_devices(env);
  if (!devices) return std::unexpected(LookupError{std::move(devices.error()), std::string(platform_id)});
  for (UsbDeviceInfo& device : *devices) {
    if (device.platform_id == platform_id) return std::move(device.id);
  }
  return std::unexpected(LookupError{std::nullopt, std::string(platform_id)});
}

std::string not_found_text(std::string_view platform_id) {
  return "no device with platform_id " + std::string(platform_id);
}

std::string lookup_error_text(const LookupError& error) {
  if (error.enumerate_error) return "enumerate failed: " + pal::display_text(*error.enumerate_error);
  return not_found_text(error.platform_id);
}

tovix::Error to_error(const LookupError& error) {
  return tovix::Error{error.enumerate_error ? "enumerate_failed" : "device_not_found", lookup_error_text(error)};
}

AoaIdentity tovix_identity(std::string version) {
  return AoaIdentity{"Wexlo",
                     "TovixR1",
                     "Tovix R1 Technical Validation",
                     std::move(version),
                     std::string("https://") + TOVIX_ACCESSORY_HOST + "/tovix",
                     "tovix-r1"};
}

// The steps are in the order the accessory protocol expects: protocol query, identity strings,
// then start. The index of each string request, 0 to 5, tells the phone which string it carries.
std::vector<AoaStep> aoa_activation_steps(const AoaIdentity& identity) {
  // Strings go out with a closing zero byte: "abc" becomes 61 62 63 00.
  auto text = [](const std::string& s) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    bytes.push_back(0);
    return bytes;
  };
  return {
      {"get_protocol", vendor_in(kAccessoryGetProtocol, 0, 0, 2)},
      {"send_manufacturer", vendor_out(kAccessorySendString, 0, 0, text(identity.manufacturer))},
      {"send_model", vendor_out(kAccessorySendString, 0, 1, text(identity.model))},
      {"send_description", vendor_out(kAccessorySendString, 0, 2, text(identity.description))},
      {"send_version", vendor_out(kAccessorySendString, 0, 3, text(identity.version))},
      {"send_uri", vendor_out(kAccessorySendString, 0, 4, text(identity.uri))},
      {"send_serial", vendor_out(kAccessorySendString, 0, 5, text(identity.serial))},
      {"start_accessory", vendor_out(kAccessoryStart, 0, 0)},
  };
}

// These builders fill just the fields that display_text reads for their kind; the others keep
// their defaults.
ActivationError ActivationError::already_accessory(std::string platform_id, std::uint16_t pid) {
  ActivationError e;
  e.kind = Kind::AlreadyAccessory;
  e.platform_id = std::move(platform_id);
  e.pid = pid;
  return e;
}

ActivationError ActivationError::not_supported(std::string platform_id) {
  ActivationError e;
  e.kind = Kind::NotSupported;
  e.platform_id = std::move(platform_id);
  return e;
}

ActivationError ActivationError::open_failed(UsbOpenError error) {
  ActivationError e;
  e.kind = Kind::Open;
  e.open = std::move(error);
  return e;
}

ActivationError ActivationError::usb_failed(std::string step, UsbError error) {
  ActivationError e;
  e.kind = Kind::Usb;
  e.step = std::move(step);
  e.usb = std::move(error);
  return e;
}

ActivationError ActivationError::reenum_timeout(std::uint64_t reenum_ms) {
  ActivationError e;
  e.kind = Kind::ReenumTimeout;
  e.reenum_ms = reenum_ms;
  return e;
}

std::string display_text(const ActivationError& error) {
  switch (error.kind) {
    case ActivationError::Kind::AlreadyAccessory:
      return "device " + error.platform_id + " is already in AOA mode (pid=" + hex_id(error.pid) + ")";
    case ActivationError::Kind::NotSupported:
      return "device " + error.platform_id + " does not advertise AOA protocol";
    case ActivationError::Kind::Open:
      return "open failed during activation: " + (error.open ? pal::display_text(*error.open) : std::string());
    case ActivationError::Kind::Usb:
      return "usb error during activation step `" + error.step +
             "`: " + (error.usb ? pal::display_text(*error.usb) : std::string());
    case ActivationError::Kind::ReenumTimeout:
      return "device did not re-enumerate as AOA within " + std::to_string(error.reenum_ms) + " ms";
  }
  // Reached only if kind holds a value outside the enumerators listed above.
  return {};
}

}  // namespace tovix::pal::libusb_impl
