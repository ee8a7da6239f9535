/*
 * Maps each USB record to a JSON object through a specialisation of RecordOf, whose get() pairs
 * key texts with member pointers. A record inside another, such as the id and the interfaces
 * within a device, is described by its own specialisation here. Keys are spelled out as text, so
 * renaming a C++ member leaves the JSON alone, while moving a field call changes the key order.
 * Enum fields go through write_json_name, which gives them their lower-case names.
 */
#pragma once
// The JSON forms of the USB records, in their declared key order: the desktop returns them to the page
// and the validation tool prints them, so both are fixed.

#include "tovix/base/json_write.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_error.hpp"
#include "tovix/pal/validation_flows.hpp"

namespace tovix::json {

template <>
struct RecordOf<pal::UsbDeviceId> {
  static auto get() {
    using R = pal::UsbDeviceId;
    return record("UsbDeviceId", field("vid", &R::vid), field("pid", &R::pid), field("platform_id", &R::platform_id),
                  field("serial", &R::serial));
  }
};

template <>
struct RecordOf<pal::UsbInterfaceInfo> {
  static auto get() {
    using R = pal::UsbInterfaceInfo;
    // The key "class" belongs to class_code, since class is a keyword in C++ and cannot name a
    // member.
    return record("UsbInterfaceInfo", field("interface_number", &R::interface_number),
                  field("alt_setting", &R::alt_setting), field("class", &R::class_code),
                  field("subclass", &R::subclass), field("protocol", &R::protocol),
                  field("hardware_id", &R::hardware_id), field("current_driver", &R::current_driver));
  }
};

template <>
struct RecordOf<pal::UsbDeviceInfo> {
  static auto get() {
    using R = pal::UsbDeviceInfo;
    // vid, pid, serial and platform_id appear twice in the output, once inside "id" and once
    // beside it; whoever fills the record keeps the two sets equal.
    return record("UsbDeviceInfo", field("id", &R::id), field("vid", &R::vid), field("pid", &R::pid),
                  field("manufacturer", &R::manufacturer), field("product", &R::product), field("serial", &R::serial),
                  field("interfaces", &R::interfaces), field("platform_id", &R::platform_id),
                  field("capability", &R::capability).write_with(write_json_name), field("bcd_device", &R::bcd_device));
  }
};

// {"kind": "other", "message": "NoMem", "native_code": -11}
template <>
struct RecordOf<pal::UsbError> {
  static auto get() {
    using R = pal::UsbError;
    return record("UsbError", field("kind", &R::kind).write_with(write_json_name), field("message", &R::message),
                  field("native_code", &R::native_code));
  }
};

// {"status", "version", "reason"}
template <>
struct RecordOf<pal::AoaSupport> {
  static auto get() {
    using R = pal::AoaSupport;
    return record("AoaSupport", field("status", &R::status), field("version", &R::version),
                  field("reason", &R::reason));
  }
};

// {"ok", "totalSteps", "maxStepMicros", "code"}
template <>
struct RecordOf<pal::HidKeyboardTestResult> {
  static auto get() {
    using R = pal::HidKeyboardTestResult;
    // These keys are camelCase, unlike those of the records above, so the key texts and the member
    // names differ here.
    return record("HidKeyboardTestResult", field("ok", &R::ok), field("totalSteps", &R::total_steps),
                  field("maxStepMicros", &R::max_step_micros), field("code", &R::code));
  }
};

}  // namespace tovix::json
