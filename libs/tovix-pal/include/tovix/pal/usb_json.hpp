#pragma once
// The JSON forms of the USB records, in their declared key order: the desktop returns them to the page
// and the validation tool prints them, so both are fixed.

#include "tovix/base/json_write.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_error.hpp"
#include "tovix/pal/validation_flows.hpp"

namespace tovix::json {

template <>
struct WriteTraits<pal::UsbDeviceId> {
  static void write(Writer& w, const pal::UsbDeviceId& id);
};
template <>
struct WriteTraits<pal::UsbInterfaceInfo> {
  static void write(Writer& w, const pal::UsbInterfaceInfo& info);
};
template <>
struct WriteTraits<pal::UsbDeviceInfo> {
  static void write(Writer& w, const pal::UsbDeviceInfo& info);
};
// {"kind": "other", "message": "NoMem", "native_code": -11}
template <>
struct WriteTraits<pal::UsbError> {
  static void write(Writer& w, const pal::UsbError& error);
};

// {"status", "version", "reason"}
template <>
struct WriteTraits<pal::AoaSupport> {
  static void write(Writer& w, const pal::AoaSupport& support);
};
// {"ok", "totalSteps", "maxStepMicros", "code"}
template <>
struct WriteTraits<pal::HidKeyboardTestResult> {
  static void write(Writer& w, const pal::HidKeyboardTestResult& result);
};

}  // namespace tovix::json
