#pragma once
// One driver package as a udev rule file: the file lets the logged-in user open (TAG+="uaccess") every USB device
// the package's INF names, and the same phone once it has switched into accessory mode, which comes back under
// Google's accessory ids 18d1:2d00 to 2d05. The file's header carries what the store lists about the package; a
// file whose header or closing line is not whole is no package (it is left alone).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inf_facts.hpp"

namespace tovix::driver_store {

// The accessory-mode ids every rule covers besides the INF's own devices.
std::vector<UsbIds> accessory_ids();

// What the store lists of one package, in the order of its listing.
struct PackageRecord {
  std::string published_name;  // "oem" + number + ".inf"
  std::string original_name;   // the INF's file name, lower case
  std::string provider_name;
  std::string class_name;
  std::string class_guid;
  std::string driver_version;
  std::vector<std::string> hardware_ids;
  std::vector<UsbIds> devices;  // the INF's devices (the accessory ids are implied)
  friend bool operator==(const PackageRecord&, const PackageRecord&) = default;
};

// The rule file of published number `number`: "70-tovix-oem<number>.rules". Its place before 73 matters: udev's
// seat rules act on the uaccess tag there, so the tag must be set by then.
std::string rule_file_name(unsigned number);
// The number of a rule file name of that form, or none.
std::optional<unsigned> rule_file_number(std::string_view file_name);
// The published name of a number: "oem<number>.inf".
std::string published_name(unsigned number);
// The number of a published name ("oem", decimal digits, ".inf", ASCII case ignored), or none.
std::optional<unsigned> published_number(std::string_view name);

// The file's text; values are taken as printable single lines (read_inf gives them so).
std::string render_rule(const PackageRecord& record);
// The record a rule file's text holds, or none for a file that is not a whole rule of this tool.
std::optional<PackageRecord> parse_rule(std::string_view text);

}  // namespace tovix::driver_store
