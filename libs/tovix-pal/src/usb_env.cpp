/*
 * Supplies one shared UsbEnv, built on the first call.
 */
#include "tovix/pal/usb_env.hpp"

namespace tovix::pal {

UsbEnv& system_usb_env() {
  static UsbEnv env{libusb_backend(), system_device_names(), system_clock()};
  return env;
}

}  // namespace tovix::pal
