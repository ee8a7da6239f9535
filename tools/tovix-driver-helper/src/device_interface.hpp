/*
 * Describes a USB device node as plain data and maps it to JSON. Each type pairs its members with
 * a table of JSON names: json_enum for the enumeration, json_record for the structs.
 * DeviceInterface nests the other two, so its record depends on their tables as well. The
 * defaulted comparisons look at the members' values, nested ones included.
 */
#pragma once
// One present USB device node as the helper describes it: a whole device, a composite parent or one interface.
// Its JSON form is a contract with the desktop program and with recovery points written earlier.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/json.hpp"

namespace tovix::driver_helper {

// A value added here needs its own row in json_enum below, which is where its JSON text comes
// from.
enum class Recommendation { recommended, optional, locked, unknown };

// The unnamed parameter carries no data; its type alone selects this overload for Recommendation.
constexpr auto json_enum(Recommendation) {
  return json::enumeration<Recommendation>("Recommendation", {{Recommendation::recommended, "recommended"},
                                                              {Recommendation::optional, "optional"},
                                                              {Recommendation::locked, "locked"},
                                                              {Recommendation::unknown, "unknown"}});
}

// A default-constructed value has no flag set, so false can mean either "checked and not so" or
// "never filled in".
struct SafetyFlags {
  bool is_composite_parent = false;
  bool is_hub = false;
  bool is_hid_input = false;
  bool is_mass_storage = false;
  bool already_winusb = false;

  bool operator==(const SafetyFlags&) const = default;
  // The quoted names are the JSON form. A member can be renamed freely, but changing a quoted name
  // changes what is written and what is looked for in stored records.
  static auto json_record() {
    return json::record("SafetyFlags", json::field("is_composite_parent", &SafetyFlags::is_composite_parent),
                        json::field("is_hub", &SafetyFlags::is_hub),
                        json::field("is_hid_input", &SafetyFlags::is_hid_input),
                        json::field("is_mass_storage", &SafetyFlags::is_mass_storage),
                        json::field("already_winusb", &SafetyFlags::already_winusb));
  }
};

// Text that may be unknown is optional, which keeps "no value" apart from an empty string. The two
// id lists have no such distinction: an empty list is the only way to hold nothing.
struct DeviceInterface {
  std::string instance_id;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  // `class` is a C++ keyword, so the member needs another name than its JSON key.
  std::optional<std::string> class_name;  // "class"
  std::optional<std::string> class_guid;
  std::optional<std::string> current_service;
  std::optional<std::string> current_inf;
  std::optional<std::string> friendly_name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> vid;
  std::optional<std::string> pid;
  std::optional<std::string> mi;
  std::optional<std::string> parent_instance_id;  // never filled here; kept when read from a stored record
  std::optional<std::string> class_code;
  std::optional<std::string> subclass;
  std::optional<std::string> protocol;
  std::optional<std::string> function_label;
  // Held again inside `safety_flags`. The two are separate members with separate JSON entries, and
  // nothing in this type keeps them equal, so code that sets one must see to the other.
  bool is_composite_parent = false;
  SafetyFlags safety_flags;
  Recommendation recommendation = Recommendation::unknown;
  // Free-form JSON with no fixed shape in this type. An empty optional is not the same as one
  // holding a JSON null.
  std::optional<nlohmann::json> dossier;  // left out of the JSON when none

  bool operator==(const DeviceInterface&) const = default;
  static auto json_record() {
    using D = DeviceInterface;
    // A new member has to be added here too, or it takes part in the comparison but not in the
    // JSON.
    return json::record(
        "DeviceInterface", json::field("instance_id", &D::instance_id), json::field("hardware_ids", &D::hardware_ids),
        json::field("compatible_ids", &D::compatible_ids), json::field("class", &D::class_name),
        json::field("class_guid", &D::class_guid), json::field("current_service", &D::current_service),
        json::field("current_inf", &D::current_inf), json::field("friendly_name", &D::friendly_name),
        json::field("manufacturer", &D::manufacturer), json::field("vid", &D::vid), json::field("pid", &D::pid),
        json::field("mi", &D::mi), json::field("parent_instance_id", &D::parent_instance_id),
        json::field("class_code", &D::class_code), json::field("subclass", &D::subclass),
        json::field("protocol", &D::protocol), json::field("function_label", &D::function_label),
        json::field("is_composite_parent", &D::is_composite_parent).or_default(),
        json::field("safety_flags", &D::safety_flags).or_default(),
        json::field("recommendation", &D::recommendation).or_default(Recommendation::unknown),
        json::field("dossier", &D::dossier).omit_if_none());
  }
};

}  // namespace tovix::driver_helper
