#pragma once
// The helper's view of the machine's USB devices: present nodes that match the vendor and product filters,
// each described with its ids, driver, class triple, label, safety flags, recommendation and dossier.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_interface.hpp"
#include "tovix/base/error.hpp"
#include "tovix/platform/device_nodes.hpp"

namespace tovix::driver_helper::enumerate {

// Property decoding, shared by every read of a node: UTF-16LE units (an odd last byte ignored) cut at the first
// NUL, unpaired surrogates as U+FFFD; an empty text counts as absent.
std::optional<std::string> text_value(const std::optional<std::vector<std::uint8_t>>& bytes);
// NUL-separated pieces up to the terminating empty one; a last piece without its NUL is dropped.
std::vector<std::string> list_value(const std::optional<std::vector<std::uint8_t>>& bytes);
std::string utf16_to_utf8(std::u16string_view units);

// The walk. Only the hardware ids are read before the filters. Error "setupapi_failed" when the snapshot cannot
// be opened; nodes that cannot be read are left out or get null fields.
Result<std::vector<DeviceInterface>> enumerate_interfaces(platform::DeviceNodeSource& source,
                                                          const std::vector<std::string>& vid_filters,
                                                          const std::vector<std::string>& pid_filters);

// The present record with this instance id (ASCII case ignored), or "not_found".
Result<DeviceInterface> find_interface(platform::DeviceNodeSource& source, const std::string& instance_id);

}  // namespace tovix::driver_helper::enumerate
