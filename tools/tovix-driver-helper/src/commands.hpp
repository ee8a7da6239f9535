#pragma once
// The dispatcher: one subcommand in, one answer out. Failures inside a command are error answers.

#include "cli.hpp"
#include "response.hpp"
#include "tovix/platform/device_nodes.hpp"
#include "tovix/platform/elevation.hpp"

namespace tovix::driver_helper::commands {

// The operating-system facilities the commands use; tests hand in fakes.
struct Facilities {
  platform::DeviceNodeSource& device_nodes;
  platform::ElevationProbe& elevation;
};

// Every answer has the helper's version and platform and no trace id (the entry point sets it).
HelperResponse run(HelperCommand command, Facilities& facilities);

}  // namespace tovix::driver_helper::commands
