#pragma once
// The state of the program as a whole, which every command, hook and thread holding the shell can find: the log
// set-up, the driver journal and the link through which the program's threads reach the shell. Each subsystem keeps
// its own state in its own folder (the USB layer's in device/, the cloud client's in account/, the driver helper's
// host in drivers/), so that this folder names none of their types.
// Set once at start-up and never replaced; its parts synchronise themselves.

#include <memory>

#include "command/driver_journal.hpp"
#include "command/shell_link.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {

struct ProgramState {
  std::shared_ptr<tovix::log::Guard> log_guard;  // null when no log file was set up; kept for its lifetime only
  std::shared_ptr<DriverJournal> driver_journal;
  std::shared_ptr<ShellLink> shell_link =
      nullptr;  // attached once the shell exists, cut at exit; in tests see ShellLinkCut
};

}  // namespace tovix_lib
