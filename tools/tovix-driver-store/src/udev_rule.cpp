/*
 * Turns a package record into the text of a udev rule file and back, and maps package numbers to
 * file names and published names. Rendering writes a commented header, one rule line per device,
 * the accessory devices and a closing line. Parsing rebuilds a record from the header and device
 * lines, then renders it again and accepts the text only if both match byte for byte. Reader and
 * writer share the label table, device line and constants, so changing any of that wording makes
 * files already on disk unreadable to the parser.
 */
#include "udev_rule.hpp"

#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "tovix/base/ascii.hpp"

namespace tovix::driver_store {
namespace {

constexpr std::string_view kFirstLine =
    "# Tovix USB access rule: lets the logged-in user open the devices of one driver package.";
constexpr std::string_view kRulePrefix = "70-tovix-oem";
constexpr std::string_view kRuleSuffix = ".rules";
constexpr std::string_view kHardwareIdSeparator = " ";

// Pairs a header label with the record member it fills, so one table drives both writing and
// reading in the same order.
struct Label {
  std::string_view text;
  std::string PackageRecord::*field;
};
const Label kLabels[] = {
    {"Published Name", &PackageRecord::published_name}, {"Original Name", &PackageRecord::original_name},
    {"Provider Name", &PackageRecord::provider_name},   {"Class Name", &PackageRecord::class_name},
    {"Class GUID", &PackageRecord::class_guid},         {"Driver Version", &PackageRecord::driver_version},
};

// Nine digits at most keep the value within a 32-bit unsigned: 999999999 fits, while ten digits
// might not. Signs and spaces are refused, but leading zeros pass, so "007" gives 7.
std::optional<unsigned> decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// udev compares attributes as text, and sysfs shows these ids as four lower-case hex digits, hence
// the padding: 0x5AC must become "05ac". Doubled braces are fmt's escape for single ones.
std::string device_line(UsbIds ids) {
  return fmt::format(R"(SUBSYSTEM=="usb", ENV{{DEVTYPE}}=="usb_device", ATTR{{idVendor}}=="{:04x}", )"
                     R"(ATTR{{idProduct}}=="{:04x}", TAG+="uaccess")",
                     ids.vid, ids.pid);
}

// A header value on one comment line: a line break or other control character in a value (an INF's file name may
// hold one) would start a line udev reads as a rule, and this file is read by udev running as root.
std::string one_line(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The cast keeps bytes from 0x80 up, so UTF-8 text survives; as a signed char they would be
    // negative and dropped.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

std::string closing_line(std::string_view published) { return fmt::format("# End of Tovix rule {}", published); }

// The views point into the text, which must outlive them. A final newline adds no empty line:
// "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<UsbIds> accessory_ids() {
  std::vector<UsbIds> ids;
  for (std::uint16_t pid = 0x2D00; pid <= 0x2D05; ++pid) ids.push_back({0x18D1, pid});
  return ids;
}

std::string rule_file_name(unsigned number) { return fmt::format("{}{}{}", kRulePrefix, number, kRuleSuffix); }

std::optional<unsigned> rule_file_number(std::string_view file_name) {
  if (!file_name.starts_with(kRulePrefix) || !file_name.ends_with(kRuleSuffix)) return std::nullopt;
  file_name.remove_prefix(kRulePrefix.size());
  file_name.remove_suffix(kRuleSuffix.size());
  return decimal(file_name);
}

std::string published_name(unsigned number) { return fmt::format("oem{}.inf", number); }

std::optional<unsigned> published_number(std::string_view name) {
  const std::string lower = tovix::ascii::lower(name);
  if (!lower.starts_with("oem") || !lower.ends_with(".inf")) return std::nullopt;
  // Seven is the length of "oem" plus ".inf"; "oem12.inf" has nine characters, leaving the two
  // digits "12".
  return decimal(std::string_view(lower).substr(3, lower.size() - 7));
}

// A record without devices still renders, but parse_rule refuses the result.
std::string render_rule(const PackageRecord& record) {
  std::string text;
  text += kFirstLine;
  text += "\n# Written by tovix-driver-store; the Tovix driver helper removes it when the driver is restored.\n";
  for (const auto& label : kLabels) text += fmt::format("# {}: {}\n", label.text, one_line(record.*label.field));
  std::string ids;
  // Ids are joined by a space, so an id must not contain one or it would be read back as two.
  for (const auto& id : record.hardware_ids) {
    ids += (ids.empty() ? "" : std::string(kHardwareIdSeparator)) + one_line(id);
  }
  text += fmt::format("# Hardware IDs: {}\n", ids);
  for (const auto& device : record.devices) text += device_line(device) + "\n";
  text += "# The same phone in accessory mode.\n";
  for (const auto& device : accessory_ids()) text += device_line(device) + "\n";
  text += closing_line(one_line(record.published_name)) + "\n";
  return text;
}

std::optional<PackageRecord> parse_rule(std::string_view text) {
  const auto lines = lines_of(text);
  // The first line, the note, six labels, the ids, at least the accessory lines and the closing line.
  if (lines.size() < 9 + accessory_ids().size() + 1 || lines[0] != kFirstLine) return std::nullopt;
  PackageRecord record;
  // Index 1, the note, is left to the final comparison. The size check guarantees 16 lines, so
  // indexes 2 to 8, the labels and hardware ids, exist.
  std::size_t at = 2;
  for (const auto& label : kLabels) {
    // The prefix ends in a space even when the value is empty, so a file stripped of trailing
    // blanks is refused.
    const std::string prefix = fmt::format("# {}: ", label.text);
    if (!lines[at].starts_with(prefix)) return std::nullopt;
    record.*label.field = std::string(lines[at].substr(prefix.size()));
    ++at;
  }
  constexpr std::string_view kIds = "# Hardware IDs: ";
  if (!lines[at].starts_with(kIds)) return std::nullopt;
  for (std::string_view ids = lines[at].substr(kIds.size()); !ids.empty();) {
    const auto space = ids.find(kHardwareIdSeparator);
    record.hardware_ids.emplace_back(ids.substr(0, space));
    if (space == std::string_view::npos) break;
    ids.remove_prefix(space + 1);
  }
  ++at;
  if (!published_number(record.published_name)) return std::nullopt;
  // The device lines up to the accessory note, then exactly what the tool writes.
  while (at < lines.size() && lines[at] != "# The same phone in accessory mode.") {
    bool matched = false;
    unsigned vid = 0;
    unsigned pid = 0;
    // sscanf returns 2 once both ids are read, even if the text after them differs, and it is lax
    // about blanks and hex case. Rendering the ids again and comparing whole lines closes that
    // gap.
    if (std::sscanf(std::string(lines[at]).c_str(),
                    R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTR{idVendor}=="%4x", ATTR{idProduct}=="%4x")",
                    &vid, &pid) == 2) {
      const UsbIds ids{static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid)};
      matched = lines[at] == device_line(ids);
      record.devices.push_back(ids);
    }
    if (!matched) return std::nullopt;
    ++at;
  }
  if (record.devices.empty()) return std::nullopt;
  // The rest must read back as rendered: a file cut short, or edited by hand, is not whole.
  if (render_rule(record) != text) return std::nullopt;
  return record;
}

}  // namespace tovix::driver_store
