#pragma once
// What the benches' floors do at the phone: open the accessory on the bus (the emulated phone, when run with its
// bus's LD_PRELOAD and UMOCKDEV_DIR), register a HID device of their own on it, and send its reports with plain
// control transfers, as the Android accessory protocol has them.

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tovix/pal/hid_descriptors.hpp"

namespace tovix_bench {

inline constexpr std::uint8_t kRegisterHid = 54;
inline constexpr std::uint8_t kSetHidReportDesc = 56;
inline constexpr std::uint8_t kSendHidEvent = 57;

// The accessory with a device of `kind` registered under `hid_id`, or none (said on standard error as `who`).
inline libusb_device_handle* open_accessory(libusb_context* context, std::uint16_t hid_id,
                                            tovix::pal::HidDeviceKind kind, const char* who) {
  libusb_device_handle* phone = libusb_open_device_with_vid_pid(context, 0x18D1, 0x2D01);
  if (phone == nullptr) {
    std::fprintf(stderr, "%s: no accessory on the bus\n", who);
    return nullptr;
  }
  auto descriptor = tovix::pal::report_descriptor(kind);
  std::vector<unsigned char> bytes(descriptor.begin(), descriptor.end());
  if (libusb_control_transfer(phone, 0x40, kRegisterHid, hid_id, static_cast<std::uint16_t>(bytes.size()), nullptr, 0,
                              1000) < 0 ||
      libusb_control_transfer(phone, 0x40, kSetHidReportDesc, hid_id, 0, bytes.data(),
                              static_cast<std::uint16_t>(bytes.size()), 1000) < 0) {
    std::fprintf(stderr, "%s: the phone refused the device\n", who);
    libusb_close(phone);
    return nullptr;
  }
  return phone;
}

// One report of the device registered under `hid_id`; libusb's count of bytes sent, or its error.
inline int send_hid_event(libusb_device_handle* phone, std::uint16_t hid_id, unsigned char* report,
                          std::uint16_t size) {
  return libusb_control_transfer(phone, 0x40, kSendHidEvent, hid_id, 0, report, size, 1000);
}

}  // namespace tovix_bench
