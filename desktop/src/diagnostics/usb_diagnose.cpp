/*
 * Turns one pass over the USB bus into two texts, a full report for a log file and a short summary
 * for the page. run_usb_diagnose takes the device list once, so both texts and the count describe
 * the same devices, and then tries to save the report. A failed step costs only its own part of
 * the result: without a list the report shows zero devices, and without a file log_path stays
 * empty.
 */
#include "diagnostics/usb_diagnose.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "command/app_info.hpp"
#include "command/app_paths.hpp"
#include "device/device_snapshot.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/time_text.hpp"
#include "tovix/pal/libusb_impl.hpp"

namespace tovix_lib::feedback {
namespace {

using tovix::pal::UsbDeviceInfo;
using tovix::pal::UsbInterfaceInfo;

// The device list's recommendation for the interface, capitalised as the report writes it.
std::string verdict(std::uint8_t class_code) {
  // The text must not be empty, as substr(1) would then throw. Only the first letter changes:
  // "keep" would become "Keep".
  const std::string_view text = device::recommendation(class_code);
  return tovix::ascii::upper(text.substr(0, 1)) + std::string(text.substr(1));
}

bool is_accessory(const UsbDeviceInfo& d) {
  return d.vid == tovix::pal::kGoogleVendorId && tovix::pal::is_accessory_product_id(d.pid);
}

// The view points into the optional's own string or at `missing`, so it must not outlive the
// device it was read from.
std::string_view or_text(const std::optional<std::string>& text, std::string_view missing) {
  return text ? std::string_view(*text) : missing;
}

}  // namespace

std::string usb_report_text(std::span<const UsbDeviceInfo> devices, std::string_view stamp) {
  std::string text = fmt::format("Tovix USB diagnose @ {}\nplatform={} arch={} appVersion={}\ndevices={}\n\n", stamp,
                                 app_info::kPlatform, app_info::kArch, app_info::kCoreVersion, devices.size());
  std::size_t number = 0;
  for (const UsbDeviceInfo& d : devices) {
    // Numbering starts at 0, and the hex fields are padded with zeros: a vid of 0x4e8 prints as
    // 04e8.
    text += fmt::format("[{}] {:04x}:{:04x} {} ({}) serial={} bcdDevice=0x{:04x} cap={} aoa={}\n", number++, d.vid,
                        d.pid, or_text(d.product, "?"), or_text(d.manufacturer, "?"), or_text(d.serial, "-"),
                        d.bcd_device, tovix::pal::display_name(d.capability), is_accessory(d));
    for (const UsbInterfaceInfo& i : d.interfaces) {
      text += fmt::format("    iface#{} alt{} class=0x{:02x} sub=0x{:02x} proto=0x{:02x} driver={} rec={} hwid={}\n",
                          i.interface_number, i.alt_setting, i.class_code, i.subclass, i.protocol,
                          or_text(i.current_driver, "-"), verdict(i.class_code), i.hardware_id);
    }
    text += "\n";
  }
  return text;
}

std::string usb_summary(std::span<const UsbDeviceInfo> devices) {
  if (devices.empty()) return "No USB devices enumerated.";
  std::string summary;
  for (const UsbDeviceInfo& d : devices) {
    // The break goes before each line but the first, so the summary has no trailing newline.
    if (!summary.empty()) summary += "\n";
    summary += fmt::format("{:04x}:{:04x} {} [{}{}]", d.vid, d.pid, or_text(d.product, "?"),
                           tovix::pal::display_name(d.capability), is_accessory(d) ? ", AOA" : "");
  }
  return summary;
}

UsbDiagnoseReport run_usb_diagnose(tovix::pal::UsbEnv& usb, const std::optional<std::filesystem::path>& app_data,
                                   const tovix::Clock& clock) {
  auto listed = tovix::pal::libusb_impl::enumerate_devices(usb);
  // A failed enumeration is treated as an empty list, so the run still gives a report, with
  // device_count 0.
  const std::vector<UsbDeviceInfo> devices = listed ? std::move(*listed) : std::vector<UsbDeviceInfo>{};
  const std::string text = usb_report_text(devices, tovix::rfc3339_utc(clock.wall_now()));
  UsbDiagnoseReport report{usb_summary(devices), devices.size(), ""};
  tovix::log::emit("tovix_lib::feedback", tovix::log::Level::info, "usb diagnose run",
                   {{"device_count", static_cast<std::uint64_t>(devices.size())}});
  // The run is logged before this point, so it leaves its log line even when there is no folder to
  // save in.
  if (!app_data) return report;

  const auto folder = log_dir(*app_data);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return report;
  const auto path = folder / fmt::format("usb-diagnose-{}.log", tovix::utc_compact_stamp(clock.wall_now()));
  // Binary mode keeps "\n" as a single byte on Windows too; trunc replaces a file that has the
  // same stamp.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The flush brings out a failure of buffered output here, so log_path is set only after the
  // whole text was written without error.
  if (out && out.write(text.data(), static_cast<std::streamsize>(text.size())) && out.flush()) {
    report.log_path = path.string();
  }
  return report;
}

std::string write_usb_diagnose_report(const UsbDiagnoseReport& report) { return tovix::json::to_text(report); }

}  // namespace tovix_lib::feedback
