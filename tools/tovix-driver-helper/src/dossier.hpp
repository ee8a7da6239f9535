#pragma once
// The driver dossier: the JSON description of a device or interface as the target of a temporary WinUSB driver
// package, which the desktop program sends unchanged to the cloud package lookup.

#include <optional>
#include <string>
#include <vector>

#include "device_interface.hpp"

namespace tovix::driver_helper::dossier {

// Sets the dossier of every record that has a VID and a PID and is no composite parent; the others keep none.
// `bus_descriptions` runs beside `records`; a missing entry counts as no description.
void build_dossier(std::vector<DeviceInterface>& records,
                   const std::vector<std::optional<std::string>>& bus_descriptions);

}  // namespace tovix::driver_helper::dossier
