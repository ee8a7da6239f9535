/*
 * Builds a list of USB device names from the system's device nodes and picks a product name out of
 * such a list. DeviceStoreNames::device_names walks the present nodes by index, and read_node
 * turns each into an entry or drops it. fallback_product_name then searches the finished list by
 * vendor id, product id and serial. Each device_names call opens the node set again, and a set
 * that cannot be opened gives an empty list rather than an error.
 */
#include "tovix/base/ascii.hpp"
#include "tovix/pal/device_names.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "tovix/pal/utf16.hpp"
#include "tovix/platform/device_nodes.hpp"

namespace tovix::pal {
namespace {

using platform::NodeLookup;
using platform::NodeProperty;

// Past this index a failing step ends the walk instead of skipping one node.
constexpr std::uint32_t kWalkLimit = 100000;

bool is_blank(const std::string& text) { return tovix::ascii::is_blank(text); }

std::string upper(std::string_view text) { return tovix::ascii::upper(text); }

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// The whole text must be hex digits: "18D1" gives 0x18D1, while "18D1X" and "10000" give nothing.
// std::from_chars accepts no leading plus, so one is removed first.
std::optional<std::uint16_t> parse_hex_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A text property up to its first NUL; nothing when absent or empty.
std::optional<std::string> text_property(platform::DeviceNodeSet& set, std::uint32_t index, NodeProperty which) {
  const auto bytes = set.property(index, which);
  if (!bytes) return std::nullopt;
  std::u16string units = utf16le_units(*bytes);
  // Without a NUL, find returns npos and substr keeps the whole text.
  units = units.substr(0, units.find(u'\0'));
  if (units.empty()) return std::nullopt;
  return utf16_to_utf8_lossy(units);
}

// For "USB\VID_18D1&PID_4EE7\ABC123" the pieces are the bus, the ids and the instance part, which
// give vid 0x18D1, pid 0x4EE7 and serial "ABC123".
std::optional<SystemDeviceName> read_node(platform::DeviceNodeSet& set, std::uint32_t index) {
  auto units = set.instance_id(index);
  if (!units) return std::nullopt;
  const std::string id = utf16_to_utf8_lossy(std::u16string_view(*units).substr(0, units->find(u'\0')));
  if (id.empty()) return std::nullopt;
  const std::string id_upper = upper(id);
  // Whole-device nodes of the USB bus only, not the interface children of composite devices.
  if (!id_upper.starts_with("USB\\") || id_upper.find("&MI_") != std::string::npos) return std::nullopt;

  const std::vector<std::string> pieces = split(id, '\\');
  if (pieces.size() < 2) return std::nullopt;
  std::optional<std::uint16_t> vid, pid;
  // Stays set once an id fails to parse, so a readable duplicate later in the same piece cannot
  // rescue the node.
  bool unreadable = false;
  for (const std::string& part : split(upper(pieces[1]), '&')) {
    if (part.starts_with("VID_")) {
      vid = parse_hex_id(std::string_view(part).substr(4));
      unreadable |= !vid;
    } else if (part.starts_with("PID_")) {
      pid = parse_hex_id(std::string_view(part).substr(4));
      unreadable |= !pid;
    }
  }
  if (unreadable || !vid || !pid) return std::nullopt;
  std::optional<std::string> serial;
  // An instance part with '&' is one Windows made up for a device without a usable serial, so it
  // is not reported as one. It is taken from id, not id_upper, to keep the serial's letter case.
  if (pieces.size() >= 3 && pieces[2].find('&') == std::string::npos) serial = pieces[2];

  // The bus-reported text comes first because it is the device's own description. Only an absent
  // or empty property leads on to the next; a name of blanks ends the search and drops the node
  // below.
  auto name = text_property(set, index, NodeProperty::bus_reported_desc);
  if (!name) name = text_property(set, index, NodeProperty::friendly_name);
  if (!name) name = text_property(set, index, NodeProperty::device_desc);
  // A generic composite name says nothing; the device gets no entry rather than a lesser name.
  if (!name || is_blank(*name) || *name == "USB Composite Device") return std::nullopt;
  return SystemDeviceName{*vid, *pid, *name, serial};
}

}  // namespace

std::vector<SystemDeviceName> DeviceStoreNames::device_names() const {
  std::vector<SystemDeviceName> out;
  auto set = source_.open_present();
  if (!set) return out;
  for (std::uint32_t index = 0;; ++index) {
    const NodeLookup step = (*set)->node_at(index);
    if (step == NodeLookup::no_more_items) break;
    if (step == NodeLookup::failed) {
      // A lookup that fails at every index would never report no_more_items, so this bound is what
      // ends the loop then.
      if (index >= kWalkLimit) break;
      continue;
    }
    if (auto entry = read_node(**set, index)) out.push_back(std::move(*entry));
  }
  return out;
}

const DeviceNameProvider& system_device_names() {
  // Both objects are released from ownership and never deleted, so the returned reference stays
  // valid while the process exits.
  static auto* source = platform::make_system_device_node_source().release();
  static auto* names = new DeviceStoreNames(*source);
  return *names;
}

std::optional<std::string> fallback_product_name(const std::vector<SystemDeviceName>& names, std::uint16_t vid,
                                                 std::uint16_t pid, const std::optional<std::string>& serial) {
  const SystemDeviceName* chosen = nullptr;
  for (const SystemDeviceName& entry : names) {
    if (entry.vid != vid || entry.pid != pid) continue;
    if (!chosen) chosen = &entry;
    // Without a serial the first match is final. With one, the search goes on for an equal serial,
    // compared case-sensitively, and the first match remains the answer if none is found.
    if (!serial) break;
    if (entry.serial && *entry.serial == *serial) {
      chosen = &entry;
      break;
    }
  }
  if (!chosen || is_blank(chosen->name)) return std::nullopt;
  return chosen->name;
}

}  // namespace tovix::pal
