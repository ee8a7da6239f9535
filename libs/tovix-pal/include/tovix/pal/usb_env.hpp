#pragma once
// What the accessory layer runs on: the USB backend, the device store's names and the clock. The
// program uses the real ones; tests put fakes in their place.

#include "tovix/base/clock.hpp"
#include "tovix/pal/device_names.hpp"
#include "tovix/pal/usb_backend.hpp"

namespace tovix::pal {

struct UsbEnv {
  UsbBackend& backend;
  const DeviceNameProvider& names;
  const Clock& clock;
};

// libusb, the machine's device store and the steady clock.
UsbEnv& system_usb_env();

}  // namespace tovix::pal
