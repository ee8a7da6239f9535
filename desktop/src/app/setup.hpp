#pragma once
// The set-up hook: once the declared windows exist, it starts the services that run for the whole session and that
// the commands expect to find (the LAN upload server, the companion link, the device monitor), tells the pages that
// the program started, and arms the boot watchdog. It keeps what it started in BootServices, so that the exit path
// can stop it.
//
//   shell.on_setup([inputs](Shell& s) { setup(s, inputs); });
//   ...                         // the loop runs
//   stop_boot_services(shell);  // on the way out, before the shell goes

#include <atomic>
#include <chrono>
#include <memory>

#include "command/app_paths.hpp"
#include "app/boot_watchdog.hpp"
#include "basemaps/lan_server.hpp"
#include "companion/link_state.hpp"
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
  EnvLookup env = process_env();  // TOVIX_LAN_PORT, TOVIX_CURSOR_PORT, TOVIX_DEVICE_MONITOR
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();  // paces the monitor and the watchdog
  std::chrono::milliseconds watchdog_delay = BootWatchdog::kDelay;
  tovix::ThreadStarter spawn = {};  // the services' threads; empty: tovix::spawn_named
};

// The services the hook started, registered as a managed state; a service that did not start is null.
struct BootServices {
  std::shared_ptr<lan_upload::LanUploadServer> lan_server;
  std::shared_ptr<cursor_link::CursorLinkState> cursor_link;  // also registered as the link's state
  std::shared_ptr<device::DeviceMonitor> device_monitor;
  std::shared_ptr<BootWatchdog> watchdog;
};

// The hook itself. Never fails to the shell: the LAN upload server or the companion link that cannot start is
// logged and left off (their states are registered either way); a device monitor or boot watchdog whose thread the
// system refuses means start-up cannot go on: the hook logs it and asks the shell to exit with status 1, and the
// exit path stops what had started.
void setup(tovix::shell::Shell& shell, const SetupInputs& inputs);

// How long the exit path waits for one service to stop.
inline constexpr std::chrono::milliseconds kServiceStopLimit{3000};

// Stops and joins what the hook started, in this order: the watchdog, the device monitor, the LAN upload server,
// the companion link. A service that does not stop within `limit` is left to end by itself, with a warning; it
// reaches the shell only through the program's link, which the exit path cuts next. Does nothing when the hook has
// not run; safe to call twice.
void stop_boot_services(tovix::shell::Shell& shell, std::chrono::milliseconds limit = kServiceStopLimit);

}  // namespace tovix_lib
