#pragma once
// The account folder's managed state: the cloud client every cloud command calls through, and the launcher of the
// update installers it downloads. Set once at start-up and never replaced; its parts synchronise themselves.

#include <memory>

#include "tovix/core/api/client.hpp"
#include "tovix/platform/installer_launch.hpp"

namespace tovix_lib {

struct CloudState {
  std::shared_ptr<tovix::api::ApiClient> api;
  std::shared_ptr<tovix::platform::InstallerLauncher> installer_launcher{};  // null: the machine's
};

}  // namespace tovix_lib
