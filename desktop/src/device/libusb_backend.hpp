#pragma once
// The handle of the USB access layer that start-up creates and every USB command uses.

#include "tovix/pal/usb_env.hpp"

namespace tovix_lib {

// The USB access layer's backend as start-up hands it on: it makes no USB call when created. Tests put a
// scripted bus in `env`; left empty, the commands use libusb and the machine's device store.
struct LibusbBackend {
  tovix::pal::UsbEnv* env = nullptr;

  tovix::pal::UsbEnv& usb() const { return env != nullptr ? *env : tovix::pal::system_usb_env(); }
};

}  // namespace tovix_lib
