#include "tovix/pal/usb_env.hpp"

namespace tovix::pal {

UsbEnv& system_usb_env() {
  static SteadyClock clock;
  static UsbEnv env{libusb_backend(), system_device_names(), clock};
  return env;
}

}  // namespace tovix::pal
