/*
 * Formats an error number or a std::error_code as the system's description with the numeric value
 * kept beside it.
 */
#include "os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace tovix::driver_helper {

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace tovix::driver_helper
