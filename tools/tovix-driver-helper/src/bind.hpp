#pragma once
// The "bind" subcommand: a temporary WinUSB driver for one present interface, with a recovery point on disk
// before the driver store is touched.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "device_interface.hpp"
#include "facilities.hpp"
#include "response.hpp"

namespace tovix::driver_helper::bind {

std::expected<BindPayload, HelperError> run_bind(const BindCommand& command, Facilities& facilities);

// The hardware id to bind: the first of interface form as reported, else (no composite parent) the first plain
// USB\VID_xxxx&PID_yyyy in upper case; none when neither exists.
std::optional<std::string> select_hardware_id(const DeviceInterface& record);

// ASCII letters, digits, "-", "." and "_" kept; every other character becomes one "_".
std::string sanitise_instance_id(std::string_view instance_id);

}  // namespace tovix::driver_helper::bind
