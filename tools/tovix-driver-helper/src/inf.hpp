#pragma once
// The helper's own driver description: an unsigned INF that binds exactly one USB device or interface to WinUSB,
// and the hardware-id rule that names the forms of id the helper works with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "safe_file.hpp"
#include "tovix/base/error.hpp"

namespace tovix::driver_helper::bind {

struct InfRequest {
  std::filesystem::path scratch_dir;
  std::string hardware_id;
  std::string manufacturer;
  std::string product;
  std::optional<std::string> interface_guid;
  PathOrigin origin = PathOrigin::caller;  // whose the scratch folder is
};

struct GeneratedInf {
  std::filesystem::path inf_path;
  std::string interface_guid;  // braces included, exactly as written into the INF
};

// True when `component` is `prefix` (as given, or all lower case) followed by exactly `digits` hex digits.
bool check_hwid_component(std::string_view component, std::string_view prefix, std::size_t digits);

// USB\VID_xxxx&PID_yyyy or USB\VID_xxxx&PID_yyyy&MI_zz.
bool is_supported_hardware_id(std::string_view hardware_id);

// Creates the scratch folder, checks the hardware id and the texts that go into the INF, writes the INF.
// Errors: "inf_io", "invalid_hwid", "invalid_inf_text".
Result<GeneratedInf> generate_inf(const InfRequest& request);

// The INF text for already checked values.
std::string render_inf(std::string_view hardware_id, std::string_view interface_guid, std::string_view manufacturer,
                       std::string_view product);

}  // namespace tovix::driver_helper::bind
