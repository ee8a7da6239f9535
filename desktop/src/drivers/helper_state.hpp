#pragma once
// The drivers folder's managed state: the driver helper's host (its path once found, and how it is started).
// Set once at start-up and never replaced.

#include <memory>

#include "drivers/helper_runner.hpp"

namespace tovix_lib {

struct DriverHelperState {
  std::shared_ptr<driver_helper::HelperHost> host;  // start-up gives it HelperHost::for_this_program()
};

}  // namespace tovix_lib
