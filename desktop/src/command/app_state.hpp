#pragma once
// The state that lives for the whole process and that every command, hook and thread holding the shell can find:
// the log set-up, the USB layer's handle, the cloud client, the HID-session-running flag, the driver journal, the
// driver helper's host (its path once found, and how it is started), the launcher of update installers and the link
// through which the program's threads reach the shell.
// Set once at start-up and never replaced; its parts synchronise themselves. The parts that belong to a subsystem
// are only named here, so that this folder stays below them: a command that uses one includes its subsystem's header.

#include <atomic>
#include <memory>

#include "command/driver_journal.hpp"
#include "command/shell_link.hpp"
#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/installer_launch.hpp"

namespace tovix_lib {

struct LibusbBackend;  // device/libusb_backend.hpp
namespace driver_helper {
struct HelperHost;  // drivers/helper_runner.hpp
}

struct AppState {
  std::shared_ptr<tovix::log::Guard> log_guard;  // null when no log file was set up; kept for its lifetime only
  std::shared_ptr<LibusbBackend> usb_handle;
  std::shared_ptr<tovix::api::ApiClient> api;
  std::shared_ptr<std::atomic<bool>> hid_session_running;
  std::shared_ptr<DriverJournal> driver_journal;
  std::shared_ptr<ShellLink> shell_link =
      nullptr;  // attached once the shell exists, cut at exit; in tests see ShellLinkCut
  std::shared_ptr<driver_helper::HelperHost> driver_helper;  // start-up gives it HelperHost::for_this_program()
  std::shared_ptr<tovix::platform::InstallerLauncher> installer_launcher{};  // null: the machine's
};

}  // namespace tovix_lib
