/*
 * Walks the present device nodes, keeps the USB ones that match the filters and turns each into a
 * classified DeviceInterface. Raw UTF-16 properties are decoded first, then VID, PID and MI are
 * cut from the hardware ids, and the class triple from the compatible ids decides flags, label and
 * recommendation. Dossiers are built last, over the finished list, since interfaces borrow from
 * device-level records. A search for one device reuses the same walk, narrowed by the ids in its
 * instance id.
 */
#include "enumerate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dossier.hpp"
#include "text.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/log.hpp"
#include "usb_ids.hpp"

namespace tovix::driver_helper::enumerate {
namespace {

using platform::NodeLookup;
using platform::NodeProperty;

// Beyond this index a failing lookup ends the walk instead of being skipped.
constexpr std::uint32_t kLastSkippableIndex = 100000;
// The instance id buffer holds 512 UTF-16 units with its terminating NUL.
constexpr std::size_t kInstanceIdUnits = 512;

// Joins byte pairs in little-endian order: 41 00 becomes U+0041. An odd last byte is dropped.
std::u16string units_of(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return units;
}

struct IdParts {
  std::optional<std::string> vid, pid, mi;
};

// A later id overwrites what an earlier one gave, until the end of an id at which all three parts
// are known. A device without MI never reaches that point, so its whole list is read and the last
// VID and PID win. Values come out in upper case, which the filter comparison relies on.
IdParts id_parts(const std::vector<std::string>& hardware_ids) {
  IdParts parts;
  for (const auto& id : hardware_ids) {
    const std::string upper = ascii::upper(id);
    for (auto component : id_components(upper)) {
      if (component.size() >= 4 && component.starts_with("VID_")) {
        parts.vid = std::string(component.substr(4));
      } else if (component.size() >= 4 && component.starts_with("PID_")) {
        parts.pid = std::string(component.substr(4));
      } else if (component.size() >= 3 && component.starts_with("MI_")) {
        parts.mi = std::string(component.substr(3));
      }
    }
    if (parts.vid && parts.pid && parts.mi) break;
  }
  return parts;
}

// A node without the value fails. Callers test for an empty filter list first, since an empty list
// here would reject everything.
bool passes(const std::optional<std::string>& value, const std::vector<std::string>& filters) {
  return value && std::find(filters.begin(), filters.end(), *value) != filters.end();
}

std::optional<const char*> function_label(const ClassTriple& t) {
  if (!t.class_code) return std::nullopt;
  switch (*t.class_code) {
    case 0x01:
      return "Audio";
    case 0x02:
    case 0x0A:
      return "Network / Modem";
    case 0x03:
      return "HID input";
    case 0x06:
      return "MTP / PTP";
    case 0x08:
      return "Mass storage";
    case 0x09:
      return "USB hub";
    case 0x0E:
      return "Video";
    case 0xFF:
      // Comparing an optional with a number is false when it is empty, so a vendor class without
      // subclass or protocol falls through to Vendor.
      if (t.subclass == 0x42 && t.protocol == 0x01) return "ADB";
      if (t.subclass == 0x42 && t.protocol == 0x03) return "Fastboot";
      return "Vendor";
    default:
      return std::nullopt;
  }
}

// The flags are judged before the class, so hubs, HID input and mass storage are locked without a
// case of their own below. Network classes have no flag and are locked in the switch.
Recommendation recommend(const SafetyFlags& flags, const ClassTriple& t) {
  if (flags.is_composite_parent || flags.is_hub || flags.is_hid_input || flags.is_mass_storage) {
    return Recommendation::locked;
  }
  // Reached without a class code only by interfaces: a node without MI and without a class has
  // already been flagged as a composite parent.
  if (!t.class_code) return Recommendation::unknown;
  switch (*t.class_code) {
    case 0x06:
      return Recommendation::recommended;
    case 0xFF:
      return Recommendation::optional;
    case 0x02:
    case 0x0A:
      return Recommendation::locked;
    default:
      return Recommendation::unknown;
  }
}

}  // namespace

// Never fails: a surrogate without its partner becomes U+FFFD. A proper pair is joined into one
// code point. D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 in hex, written as F0 9F 98 80.
std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  auto put = [&out](char32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      put(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      // Steps over the low half, which would otherwise be read again as a lone surrogate.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

// Text ends at the first NUL, and empty text counts as absent. That is what lets an empty friendly
// name fall back to the device description.
std::optional<std::string> text_value(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  std::u16string units = units_of(*bytes);
  if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  if (units.empty()) return std::nullopt;
  return utf16_to_utf8(units);
}

// Reads a NUL-separated list closed by an empty item: A, NUL, B, NUL, NUL gives A and B. An absent
// property gives an empty list.
std::vector<std::string> list_value(const std::optional<std::vector<std::uint8_t>>& bytes) {
  std::vector<std::string> items;
  if (!bytes) return items;
  const std::u16string units = units_of(*bytes);
  std::size_t start = 0;
  for (;;) {
    const auto nul = units.find(u'\0', start);
    if (nul == std::u16string::npos || nul == start) break;  // unterminated last piece, or the closing empty one
    items.push_back(utf16_to_utf8(std::u16string_view(units).substr(start, nul - start)));
    start = nul + 1;
  }
  return items;
}

Result<std::vector<DeviceInterface>> enumerate_interfaces(platform::DeviceNodeSource& source,
                                                          const std::vector<std::string>& vid_filters,
                                                          const std::vector<std::string>& pid_filters) {
  std::vector<std::string> vids, pids;
  // Filters are raised to upper case because id_parts returns upper-case values and passes
  // compares exactly.
  for (const auto& v : vid_filters) vids.push_back(ascii::upper(v));
  for (const auto& p : pid_filters) pids.push_back(ascii::upper(p));

  auto opened = source.open_present();
  if (!opened) return fail("setupapi_failed", "SetupDiGetClassDevsW: " + opened.error().message);
  platform::DeviceNodeSet& set = **opened;

  std::vector<DeviceInterface> records;
  std::vector<std::optional<std::string>> descriptions;
  for (std::uint32_t index = 0;; ++index) {
    const NodeLookup lookup = set.node_at(index);
    if (lookup == NodeLookup::no_more_items) break;
    if (lookup == NodeLookup::failed) {
      // A failed lookup does not advance toward an end by itself, so without this bound a source
      // that keeps failing would hold the loop for the whole index range.
      if (index > kLastSkippableIndex) break;
      continue;
    }

    auto hardware_ids = list_value(set.property(index, NodeProperty::hardware_ids));
    if (hardware_ids.empty()) continue;
    bool has_mi_mark = false, is_usb = false;
    for (const auto& id : hardware_ids) {
      const std::string upper = ascii::upper(id);
      has_mi_mark = has_mi_mark || upper.find("&MI_") != std::string::npos;
      is_usb = is_usb || upper.starts_with("USB\\");
    }
    if (!is_usb) continue;
    IdParts parts = id_parts(hardware_ids);
    // A node has to satisfy both lists when both are given, while within one list a single match
    // is enough.
    if (!vids.empty() && !passes(parts.vid, vids)) continue;
    if (!pids.empty() && !passes(parts.pid, pids)) continue;
    // With no filter at all, just interface nodes are kept. Device-level nodes are dropped, so the
    // dossiers then have no device record to draw name, maker or release from.
    if (vids.empty() && pids.empty() && !has_mi_mark) continue;

    DeviceInterface r;
    r.compatible_ids = list_value(set.property(index, NodeProperty::compatible_ids));
    r.class_name = text_value(set.property(index, NodeProperty::class_name));
    r.class_guid = text_value(set.property(index, NodeProperty::class_guid));
    r.current_service = text_value(set.property(index, NodeProperty::service));
    r.friendly_name = text_value(set.property(index, NodeProperty::friendly_name));
    if (!r.friendly_name) r.friendly_name = text_value(set.property(index, NodeProperty::device_desc));
    r.manufacturer = text_value(set.property(index, NodeProperty::manufacturer));

    auto instance_id = set.instance_id(index);
    // At most 511 units fit beside the terminating NUL. A node with a missing or longer id is left
    // out entirely, since a record could not be found again without its id.
    if (!instance_id || instance_id->size() >= kInstanceIdUnits) continue;
    std::u16string id_units = *instance_id;
    if (auto nul = id_units.find(u'\0'); nul != std::u16string::npos) id_units.resize(nul);
    r.instance_id = utf16_to_utf8(id_units);

    r.current_inf = text_value(set.property(index, NodeProperty::driver_inf_path));
    auto bus_description = text_value(set.property(index, NodeProperty::bus_reported_desc));

    const ClassTriple triple = parse_class_triple(r.compatible_ids);
    bool composite = false;
    // A node with an MI is never a composite parent. For the others one sign suffices: the usbccgp
    // service, the USB\COMPOSITE id, or no class code, so an unclassifiable device ends up locked
    // rather than offered.
    if (!parts.mi) {
      composite = (r.current_service && ascii::iequals(*r.current_service, "usbccgp")) || !triple.class_code ||
                  std::any_of(r.compatible_ids.begin(), r.compatible_ids.end(),
                              [](const std::string& id) { return ascii::iequals(id, "USB\\COMPOSITE"); });
    }
    // Initialized by position: composite parent, hub, HID input, mass storage, already WinUSB.
    // Reordering the fields of SafetyFlags would silently swap these values.
    r.safety_flags = SafetyFlags{composite, triple.class_code == 0x09, triple.class_code == 0x03,
                                 triple.class_code == 0x08,
                                 r.current_service && ascii::iequals(*r.current_service, "winusb")};
    r.is_composite_parent = composite;
    if (auto label = function_label(triple)) r.function_label = *label;
    r.recommendation = recommend(r.safety_flags, triple);
    r.class_code = byte_text(triple.class_code);
    r.subclass = byte_text(triple.subclass);
    r.protocol = byte_text(triple.protocol);
    r.hardware_ids = std::move(hardware_ids);
    r.vid = std::move(parts.vid);
    r.pid = std::move(parts.pid);
    r.mi = std::move(parts.mi);

    records.push_back(std::move(r));
    // Pushed together with the record, after the last point at which a node can be skipped.
    // build_dossier pairs the two lists by index.
    descriptions.push_back(std::move(bus_description));
  }
  // Releases the node set once the walk is over; the reference set must not be used after this.
  opened->reset();

  dossier::build_dossier(records, descriptions);
  log::emit("tovix_driver_helper::enumerate", log::Level::debug, "usb interfaces enumerated",
            {{"count", records.size()}, {"vid_filters", vid_filters.size()}, {"pid_filters", pid_filters.size()}});
  return records;
}

// Takes VID and PID from the instance id as filters. This narrows the walk and also admits the
// device-level node with the same ids, so the dossier of an interface gets its parent's context.
// An id with neither part leaves both filters empty, and then only interface nodes can be found.
Result<DeviceInterface> find_interface(platform::DeviceNodeSource& source, const std::string& instance_id) {
  const std::string wanted = ascii::upper(instance_id);
  std::optional<std::string> vid, pid;
  for (auto component : id_components(wanted)) {
    if (component.size() >= 4 && component.starts_with("VID_"))
      vid = std::string(component.substr(4));
    else if (component.size() >= 4 && component.starts_with("PID_"))
      pid = std::string(component.substr(4));
  }
  std::vector<std::string> vids, pids;
  if (vid) vids.push_back(*vid);
  if (pid) pids.push_back(*pid);

  auto records = enumerate_interfaces(source, vids, pids);
  if (!records) return std::unexpected(records.error());
  for (auto& record : *records) {
    // Both sides are upper-cased, so the caller's spelling need not match the system's.
    if (ascii::upper(record.instance_id) == wanted) return std::move(record);
  }
  return fail("not_found", "no present device with InstanceId " + instance_id);
}

}  // namespace tovix::driver_helper::enumerate
