#pragma once
// Everything the tool prints about devices and validation steps: one line per event, human or JSON,
// and the device report of `enumerate`.

#include <iosfwd>
#include <string>
#include <vector>

#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/validation_event.hpp"

namespace tovix_cli {

// "Info AoaGetProtocol [aoa.get_protocol.ok] get_protocol: AOA protocol v2 1530us"
std::string human_event_line(const tovix::pal::ValidationEvent& event);

// The compact JSON object of the event, without line feed.
std::string serialize_validation_event(const tovix::pal::ValidationEvent& event);

// Prints the event as one line in the chosen form.
void emit_event_line(std::ostream& out, bool json, const tovix::pal::ValidationEvent& event);

// "Some(\"Pixel 7\")" or "None", with quotes, backslashes and control characters escaped.
std::string optional_text(const std::optional<std::string>& text);

// The human report ("Found N USB device(s)" and a line per device and interface) or the pretty JSON list.
void write_device_report(std::ostream& out, bool json, const std::vector<tovix::pal::UsbDeviceInfo>& devices);

}  // namespace tovix_cli
