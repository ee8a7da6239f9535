/*
 * Tells by an error's category whether its number is read as an errno or as the system's own;
 * other categories never count as lost.
 */
#include "serial_port_errors.hpp"

#include <cerrno>
#include <system_error>

#include "tovix/platform/serial_port.hpp"

namespace tovix::platform {

bool errno_serial_error_lost(int error) {
  switch (error) {
    case ENOENT:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    // An unplugged adapter shows as these on Linux.
    case EIO:
    case ENXIO:
    case ENODEV:
      return true;
    default:
      return false;
  }
}

bool serial_device_lost(std::error_code error) {
  if (error.category() == std::generic_category()) return errno_serial_error_lost(error.value());
  // Numbers overlap between the two: 5 is EIO as an errno, but access denied in Win32.
  if (error.category() == std::system_category()) return system_serial_error_lost(error.value());
  return false;
}

}  // namespace tovix::platform
