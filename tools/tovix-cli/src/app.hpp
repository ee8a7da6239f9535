#pragma once
// The tool from command line to exit status: parse, set up the log, run one command.

#include <iosfwd>
#include <span>
#include <string>

#include "tovix/pal/usb_env.hpp"

namespace tovix_cli {

// `args` without the program name. 0 success, 1 the command failed, 2 a usage error.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        tovix::pal::UsbEnv& env = tovix::pal::system_usb_env());

}  // namespace tovix_cli
