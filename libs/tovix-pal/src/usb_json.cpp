/*
 * Writes the USB records as JSON objects, with one WriteTraits specialisation for each type.
 * Members appear in the order of the calls, so moving a call changes the output text. Enums are
 * turned into their JSON names first, and optional fields are passed whole, so an absent serial or
 * driver is written as null and not left out.
 */
#include "tovix/pal/usb_json.hpp"

namespace tovix::json {

void WriteTraits<pal::UsbDeviceId>::write(Writer& w, const pal::UsbDeviceId& id) {
  w.begin_object();
  w.member("vid", id.vid);
  w.member("pid", id.pid);
  w.member("platform_id", id.platform_id);
  w.member("serial", id.serial);
  w.end_object();
}

void WriteTraits<pal::UsbInterfaceInfo>::write(Writer& w, const pal::UsbInterfaceInfo& info) {
  w.begin_object();
  w.member("interface_number", info.interface_number);
  w.member("alt_setting", info.alt_setting);
  // class is a C++ keyword, so the field cannot share the key's name.
  w.member("class", info.class_code);
  w.member("subclass", info.subclass);
  w.member("protocol", info.protocol);
  w.member("hardware_id", info.hardware_id);
  w.member("current_driver", info.current_driver);
  w.end_object();
}

void WriteTraits<pal::UsbDeviceInfo>::write(Writer& w, const pal::UsbDeviceInfo& info) {
  w.begin_object();
  w.member("id", info.id);
  // The ids, serial and platform_id are read from the record's own fields and not from id, so
  // whoever fills the record must set both.
  w.member("vid", info.vid);
  w.member("pid", info.pid);
  w.member("manufacturer", info.manufacturer);
  w.member("product", info.product);
  w.member("serial", info.serial);
  w.member("interfaces", info.interfaces);
  w.member("platform_id", info.platform_id);
  w.member("capability", pal::json_name(info.capability));
  w.member("bcd_device", info.bcd_device);
  w.end_object();
}

void WriteTraits<pal::UsbError>::write(Writer& w, const pal::UsbError& error) {
  w.begin_object();
  w.member("kind", pal::json_name(error.kind));
  w.member("message", error.message);
  w.member("native_code", error.native_code);
  w.end_object();
}

void WriteTraits<pal::AoaSupport>::write(Writer& w, const pal::AoaSupport& support) {
  w.begin_object();
  w.member("status", support.status);
  w.member("version", support.version);
  w.member("reason", support.reason);
  w.end_object();
}

void WriteTraits<pal::HidKeyboardTestResult>::write(Writer& w, const pal::HidKeyboardTestResult& result) {
  w.begin_object();
  w.member("ok", result.ok);
  w.member("totalSteps", result.total_steps);
  w.member("maxStepMicros", result.max_step_micros);
  w.member("code", result.code);
  w.end_object();
}

}  // namespace tovix::json
