/*
 * Builds the driver-package lookup request for USB records in two passes. The first collects name,
 * maker and release from device-level records, keyed by VID and PID. The second writes a dossier
 * into each eligible record, letting an interface borrow what its device knows. The passes must
 * stay separate, because a device may stand after its interfaces in the list.
 */
#include "dossier.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "tovix/base/ascii.hpp"
#include "usb_ids.hpp"

namespace tovix::driver_helper::dossier {
namespace {

struct DeviceContext {
  std::optional<std::string> name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> release;
};

// Takes the first non-empty REV_ component in list order. USB\VID_1234&PID_5678&REV_0310 gives
// 0x0310. Upper-casing first lets rev_00ff match too, and the digits are lowered again, giving
// 0x00ff. A bare REV_ is passed over by the length test.
std::optional<std::string> release_of(const std::vector<std::string>& hardware_ids) {
  for (const auto& id : hardware_ids) {
    const std::string upper = ascii::upper(id);
    for (auto component : id_components(upper)) {
      if (component.size() > 4 && component.starts_with("REV_")) {
        return "0x" + ascii::lower(std::string(component.substr(4)));
      }
    }
  }
  return std::nullopt;
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Returns a reference, so the past-the-end case needs a static empty value to refer to. Otherwise
// the reference points into the list, which must outlive its use.
const std::optional<std::string>& description_at(const std::vector<std::optional<std::string>>& list,
                                                 std::size_t index) {
  static const std::optional<std::string> none;
  return index < list.size() ? list[index] : none;
}

}  // namespace

void build_dossier(std::vector<DeviceInterface>& records,
                   const std::vector<std::optional<std::string>>& bus_descriptions) {
  std::map<std::pair<std::string, std::string>, DeviceContext> contexts;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // Composite parents are deliberately let through here: they get no dossier but supply the
    // context for their interfaces.
    if (r.mi || !r.vid || !r.pid) continue;
    const auto& described = description_at(bus_descriptions, i);
    // Assignment through the index operator overwrites, so among records with the same VID and PID
    // the last one supplies the context.
    contexts[{*r.vid, *r.pid}] = DeviceContext{described ? described : r.friendly_name, r.manufacturer,
                                               release_of(r.hardware_ids)};
  }

  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    // Cleared before the eligibility test, so a record that is skipped cannot keep a dossier from
    // an earlier run.
    r.dossier.reset();
    if (!r.vid || !r.pid || r.safety_flags.is_composite_parent) continue;
    // Looks up the VID and PID as stored, before the upper-casing below. Records whose spelling
    // differs in case would not share a context.
    const auto found = contexts.find({*r.vid, *r.pid});
    const DeviceContext* context = found == contexts.end() ? nullptr : &found->second;
    const auto& described = description_at(bus_descriptions, i);

    // The device's name wins, then the record's own bus description, then its friendly name. A
    // context without a name falls through like a missing one.
    std::optional<std::string> name = context && context->name ? context->name
                                      : described              ? described
                                                               : r.friendly_name;
    std::optional<std::string> mfg = context && context->manufacturer ? context->manufacturer : r.manufacturer;
    // Unlike name and maker, the release has no fallback to the record's own hardware ids, so
    // without a device-level record bcDevice is null.
    std::optional<std::string> release = context ? context->release : std::nullopt;

    const ClassTriple triple = parse_class_triple(r.compatible_ids);
    const std::string vid = ascii::upper(*r.vid), pid = ascii::upper(*r.pid);
    const std::optional<std::string> mi = r.mi ? std::optional(ascii::upper(*r.mi)) : std::nullopt;
    // Null when the text is not a hex byte: 0A gives 10, while 1G gives null although target.mi
    // still carries 1G.
    const std::optional<std::uint8_t> interface_number = r.mi ? parse_hex_byte(*r.mi) : std::nullopt;

    nlohmann::json d = nlohmann::json::object();
    d["device_context"] = {
        {"bcDevice", text_or_null(release)},
        {"capabilities", r.function_label ? nlohmann::json::array({*r.function_label}) : nlohmann::json::array()},
        {"windows_mfg", text_or_null(mfg)},
        {"windows_name", text_or_null(name)}};
    d["driver_kind"] = mi ? "temporary_winusb_interface" : "temporary_winusb_device";
    d["os"] = {{"arch", "amd64"}, {"name", "windows"}};
    d["request_kind"] = "driver_package_lookup";
    d["safety_flags"] = {{"already_winusb", r.safety_flags.already_winusb},
                         {"is_composite_parent", r.safety_flags.is_composite_parent},
                         {"is_hid_input", r.safety_flags.is_hid_input},
                         {"is_hub", r.safety_flags.is_hub},
                         {"is_mass_storage", r.safety_flags.is_mass_storage}};
    d["schema_version"] = 1u;
    d["selected_interface"] = {
        {"class", text_or_null(byte_text(triple.class_code))},
        {"compatible_ids", r.compatible_ids},
        {"current_driver_state", r.safety_flags.already_winusb ? "already_winusb" : "needs_winusb_binding"},
        {"current_service", text_or_null(r.current_service)},
        {"function_label", text_or_null(r.function_label)},
        {"interface_number", interface_number ? nlohmann::json(unsigned{*interface_number}) : nlohmann::json(nullptr)},
        {"protocol", text_or_null(byte_text(triple.protocol))},
        {"subclass", text_or_null(byte_text(triple.subclass))}};
    // The hardware id is composed from the upper-cased parts rather than copied from the record,
    // so it carries no REV component. VID 1234, PID 5678 and MI 01 give
    // USB\VID_1234&PID_5678&MI_01.
    d["target"] = {{"hardware_id", mi ? fmt::format("USB\\VID_{}&PID_{}&MI_{}", vid, pid, *mi)
                                      : fmt::format("USB\\VID_{}&PID_{}", vid, pid)},
                   {"match_scope", mi ? "interface" : "device"},
                   {"mi", text_or_null(mi)},
                   {"pid", pid},
                   {"vid", vid}};
    d["template_version"] = "tovix-driver-temp-v1";
    r.dossier = std::move(d);
  }
}

}  // namespace tovix::driver_helper::dossier
