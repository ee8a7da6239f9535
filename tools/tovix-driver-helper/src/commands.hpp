#pragma once
// The dispatcher: one subcommand in, one answer out. Failures inside a command are error answers.

#include "cli.hpp"
#include "facilities.hpp"
#include "response.hpp"

namespace tovix::driver_helper::commands {

// Every answer has the helper's version and platform and no trace id (the entry point sets it).
HelperResponse run(HelperCommand command, Facilities& facilities);

}  // namespace tovix::driver_helper::commands
