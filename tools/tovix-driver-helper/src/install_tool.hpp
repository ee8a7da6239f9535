#pragma once
// Installing a prepared driver with the driver-store tool and deciding, from its exit status, a short look at
// the live interface and its output, between success, "reboot_required" and a refused installation whose
// error details carry everything needed to diagnose it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_interface.hpp"
#include "facilities.hpp"
#include "package.hpp"
#include "response.hpp"

namespace tovix::driver_helper::bind {

// Names of the exit statuses the tool is known to end with, or none.
std::optional<std::string> win32_error_name(std::int32_t exit_code);
std::optional<std::string> diagnose_pnputil_exit(std::int32_t exit_code, bool has_cat_path, bool signed_cat);

// "0x" and the status as an unsigned 32-bit number in eight upper-case hex digits: 3010 gives 0x00000BC2.
std::string exit_code_hex(std::int32_t exit_code);

// The first published driver name (oemNN.inf) the output names, in its own letter case, or none.
std::optional<std::string> find_published_inf(std::string_view stdout_text);

// Every published driver name (oemNN.inf) that starts a word of the output, in order. Unlike the rule above, a
// name inside another word (the INF moto_oem12.inf) is none, and every word of a line counts.
std::vector<std::string> published_names_in(std::string_view stdout_text);

// The output names a published driver and mentions the instance id (ASCII case ignored).
bool stdout_reports_update(std::string_view stdout_text, std::string_view instance_id);

// Looks at the live interface up to ten times, 300 ms apart, and returns it as soon as it is on WinUSB.
std::optional<DeviceInterface> verify_winusb(Facilities& facilities, const std::string& instance_id);

// Two upper-case hex digits per byte for the first 4096 bytes, then "..." when there were more.
std::string hex_dump(std::string_view bytes);

// What the install needs besides the prepared driver; the last three only appear in error details.
struct InstallTarget {
  std::string instance_id;  // as given on the command line
  std::string hardware_id;  // the selected one
  std::string state_path;   // the recovery point
};

struct InstallOutcome {
  bool reboot_required = false;
  // The published name the answer carries: the one the install added, else the first the output names.
  std::optional<std::string> installed_oem_inf;
  // What this install added to the store, as the store lists it now: the first name of the output that the store
  // lists after the install and did not list before. Only this is recorded, and so only this is ever removed.
  std::optional<TempDriver> added;
  HelperError reboot_error;  // the answer when reboot_required
};

// `before` is the store's listing taken just before the install. Errors: "pnputil_spawn" (the tool cannot start),
// "pnputil_failed" (a refused installation, with details).
std::expected<InstallOutcome, HelperError> install_driver(Facilities& facilities, const PreparedInstall& prepared,
                                                          const InstallTarget& target,
                                                          const std::vector<TempDriver>& before);

}  // namespace tovix::driver_helper::bind
