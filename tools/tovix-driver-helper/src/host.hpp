#pragma once
// What the helper's program takes from the system it runs on: its standard streams, where the driver-store tool
// and the record of its installs live, and the present device nodes.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tovix/platform/device_nodes.hpp"

namespace tovix::driver_helper::host {

inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Made ready before anything is written: a caller that closed our standard output must not decide the exit status
// (Linux), and what is written reaches the caller byte for byte, a line feed as a line feed (Windows).
void prepare_standard_streams();

// The program's arguments as UTF-8, its name first: argv on Linux; on Windows the wide command line split by the
// system's rules (argv there is in the ANSI code page, which cannot hold every path).
std::vector<std::string> arguments(int argc, char** argv);

// The driver-store tool: on Windows the system's pnputil.exe, in its system folder; on Linux tovix-driver-store,
// beside the helper's own program. Empty when it cannot be told.
std::filesystem::path default_driver_store_tool();

// The folder of the record of what the helper installed, which only an elevated run may write: the build setting on
// Linux, Tovix\driver-helper in the program data folder on Windows. Empty when it cannot be told.
std::filesystem::path default_record_dir();

// The present device nodes: the sysfs tree (TOVIX_USB_SYSFS_ROOT names another, for fixture trees) on Linux, the
// device installation services on Windows.
std::unique_ptr<platform::DeviceNodeSource> device_nodes();

}  // namespace tovix::driver_helper::host
