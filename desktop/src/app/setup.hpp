#pragma once
// The set-up hook: once the declared windows exist, it starts the services that run for the whole session and that
// the commands expect to find, and keeps them in BootServices so that the exit path can stop them.
//
//   shell.on_setup([inputs](Shell& s) { setup(s, inputs); });
//   ...                       // the loop runs
//   stop_boot_services(shell);  // on the way out, before the shell goes

#include <atomic>
#include <chrono>
#include <memory>

#include "app/app_paths.hpp"
#include "basemaps/lan_server.hpp"
#include "device/device_snapshot.hpp"
#include "device/libusb_backend.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// What start-up hands the hook.
struct SetupInputs {
  std::shared_ptr<LibusbBackend> usb_handle;
  std::shared_ptr<std::atomic<bool>> hid_session_running;
  std::chrono::steady_clock::time_point boot_start;
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();  // paces the device monitor
};

// The services the hook started, registered as a managed state; each is null when it did not start.
struct BootServices {
  std::shared_ptr<device::DeviceMonitor> device_monitor;
  std::shared_ptr<lan_upload::LanUploadServer> lan_server;
};

// The hook itself. Never fails: a service that cannot start is logged and left off.
void setup(tovix::shell::Shell& shell, const SetupInputs& inputs);

// Stops and joins what the hook started; a service that does not stop within a moment is left behind with a warning,
// cut off from the shell. Does nothing when the hook has not run. Safe to call twice.
void stop_boot_services(tovix::shell::Shell& shell);

}  // namespace tovix_lib
