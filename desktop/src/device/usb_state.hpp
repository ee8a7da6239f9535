#pragma once
// The device folder's managed state: the USB layer's handle and whether a HID session runs (the device monitor
// reads it). Set once at start-up and never replaced; its parts synchronise themselves.

#include <atomic>
#include <memory>

#include "device/libusb_backend.hpp"

namespace tovix_lib {

struct UsbState {
  std::shared_ptr<LibusbBackend> usb_handle;
  std::shared_ptr<std::atomic<bool>> hid_session_running;
};

}  // namespace tovix_lib
