#pragma once
// The account folder's managed state: the cloud client every cloud command calls through, and the launcher of the
// update installers it downloads, and what an update's exit does before it asks the program to end. Set once at
// start-up and never replaced; its parts synchronise themselves.

#include <functional>
#include <memory>

#include "tovix/core/api/client.hpp"
#include "tovix/platform/installer_launch.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

struct CloudState {
  std::shared_ptr<tovix::api::ApiClient> api;
  std::shared_ptr<tovix::platform::InstallerLauncher> installer_launcher{};  // null: the machine's
  // The program's one exit order (the engine lets go, its lifts reach the phone, the session stops), handed in by
  // start-up: the device link stands beside this folder, not below it.
  std::function<void(tovix::shell::Shell&)> bring_input_to_rest{};
};

}  // namespace tovix_lib
