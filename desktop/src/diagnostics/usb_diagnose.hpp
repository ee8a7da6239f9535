#pragma once
// The USB diagnosis: a plain-text report of every device the accessory layer sees, with each interface's class,
// driver and our verdict on it, saved into the log folder for the USB diagnosis bundle, and a short summary for
// the page. Never fails: what cannot be enumerated or saved only shows in the result.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tovix/base/clock.hpp"
#include "tovix/pal/usb_device_info.hpp"
#include "tovix/pal/usb_env.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::feedback {

struct UsbDiagnoseReport {
  std::string summary;
  std::size_t device_count = 0;
  std::string log_path;  // empty when the report could not be saved

  static auto json_record() {
    using tovix::json::field;
    using R = UsbDiagnoseReport;
    return tovix::json::record("UsbDiagnoseReport", field("summary", &R::summary),
                               field("deviceCount", &R::device_count), field("logPath", &R::log_path));
  }
};

// The report file's text; `stamp` is the header's time text.
std::string usb_report_text(std::span<const tovix::pal::UsbDeviceInfo> devices, std::string_view stamp);
// One line per device joined with "\n", or the fixed text for none.
std::string usb_summary(std::span<const tovix::pal::UsbDeviceInfo> devices);

// Enumerates, writes "logs/usb-diagnose-<stamp>.log" under `app_data` (when known) and logs the run.
UsbDiagnoseReport run_usb_diagnose(tovix::pal::UsbEnv& usb, const std::optional<std::filesystem::path>& app_data,
                                   const tovix::Clock& clock);

// {"summary","deviceCount","logPath"}.
std::string write_usb_diagnose_report(const UsbDiagnoseReport& report);

}  // namespace tovix_lib::feedback
