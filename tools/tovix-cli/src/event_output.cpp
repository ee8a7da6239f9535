/*
 * Turns validation events and device lists into text for an output stream, either as readable
 * lines or as JSON. The single-event path picks a form from the json flag, and both forms return
 * text without a line feed; the shared line writer adds it and flushes. The device report puts the
 * whole JSON list through that writer once, but calls it separately for the heading and for each
 * device and interface. No state is kept between calls.
 */
#include "event_output.hpp"

#include <fmt/format.h>

#include <ostream>

#include "tovix/base/json_write.hpp"
#include "tovix/base/message_quote.hpp"
#include "tovix/pal/usb_json.hpp"

namespace tovix_cli {
namespace {

// Writes the line with its line feed in one go, so lines from the log never land inside it.
void put_line(std::ostream& out, std::string line) {
  line += '\n';
  out << line << std::flush;
}

}  // namespace

std::string human_event_line(const tovix::pal::ValidationEvent& event) {
  std::string line(tovix::pal::display_name(event.severity));
  line += ' ';
  line += tovix::pal::display_name(event.step);
  // Without a code or USB data the line is just severity, step and message, as in "Error Open
  // plain"; a present transfer of 0 still adds " 0us".
  if (event.code) line += " [" + *event.code + "]";
  line += ' ' + event.message;
  if (event.usb) line += fmt::format(" {}us", event.usb->elapsed_micros);
  return line;
}

std::string serialize_validation_event(const tovix::pal::ValidationEvent& event) {
  return tovix::pal::write_validation_event(event);
}

void emit_event_line(std::ostream& out, bool json, const tovix::pal::ValidationEvent& event) {
  put_line(out, json ? serialize_validation_event(event) : human_event_line(event));
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "Some(" + tovix::quote_for_message(*text) + ")" : "None";
}

void write_device_report(std::ostream& out, bool json, const std::vector<tovix::pal::UsbDeviceInfo>& devices) {
  if (json) {
    put_line(out, tovix::json::to_text(devices, tovix::json::Style::pretty));
    return;
  }
  put_line(out, fmt::format("Found {} USB device(s)", devices.size()));
  for (const tovix::pal::UsbDeviceInfo& d : devices) {
    put_line(out,
             fmt::format("  [{}] 0x{:04x}:0x{:04x} cap={} product={} serial={}", d.platform_id, d.vid, d.pid,
                         tovix::pal::display_name(d.capability), optional_text(d.product), optional_text(d.serial)));
    for (const tovix::pal::UsbInterfaceInfo& i : d.interfaces) {
      put_line(out, fmt::format("    interface {} class=0x{:02x} subclass=0x{:02x} hwid={}", i.interface_number,
                                i.class_code, i.subclass, i.hardware_id));
    }
  }
}

}  // namespace tovix_cli
