#pragma once
// The CH340 USB-serial adapter's driver (vendor 1A86, the chip maker WCH): whether it works, and the maker's
// installer that ships beside the program, started with administrator rights. The device snapshot uses the same
// detection to mark serial bridges whose driver works.

#include <string>
#include <string_view>

#include "command/app_paths.hpp"
#include "device/firmware.hpp"
#include "tovix/platform/device_nodes.hpp"
#include "tovix/platform/elevated_launch.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::ch340 {

enum class Ch340Status {
  ok,             // WCH devices are present and every one seen works
  absent,         // no WCH device, or the device list could not be had
  needs_install,  // a WCH device reports a problem (typically: no driver)
};

// "ok", "absent", "needs_install".
std::string_view status_text(Ch340Status status);

inline constexpr firmware::ShippedFile kInstaller{"TOVIX_CH340_PATH", "resources/drivers/ch340/CH341SER.EXE"};

// The problem number a WCH node without a bound driver reports (the system's "drivers not installed").
inline constexpr unsigned kProblemNoDriver = 28;

// Walks the present device nodes for hardware ids holding "VID_1A86" (any case). The first such node that has no
// driver answers "needs_install" at once; a node that cannot be read or has no ids is skipped.
Ch340Status detect(tovix::platform::DeviceNodeSource& source);
// Over this machine's devices.
Ch340Status detect();

bool installer_available(const ResourceRoots& roots, const EnvLookup& env);

// Finds the installer and launches it elevated in its own folder, without waiting for it. Errors
// "installer_not_bundled", "uac_cancelled" (the user declined), "launch_failed".
tovix::Result<void> install_driver(tovix::platform::ElevatedLauncher& launcher, const ResourceRoots& roots,
                                   const EnvLookup& env);

// Command handlers.
void ch340_driver_status(tovix::shell::Invocation call);
void ch340_installer_available(tovix::shell::Invocation call);
void ch340_install_driver(tovix::shell::Invocation call);

}  // namespace tovix_lib::ch340
