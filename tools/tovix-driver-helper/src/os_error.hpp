#pragma once
// System error texts as the helper's messages quote them: the system's description, then "(os error N)".

#include <string>
#include <system_error>

namespace tovix::driver_helper {

std::string os_error_text(int errno_value);
std::string os_error_text(const std::error_code& error);

}  // namespace tovix::driver_helper
