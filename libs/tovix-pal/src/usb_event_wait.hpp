#pragma once
// The event thread's wait for a device handle's USB events, and its wake-up from another thread: a poll on
// libusb's descriptors and an eventfd on Linux; libusb's own wait on Windows, where it gives out no descriptors.

#include <libusb-1.0/libusb.h>

#include <memory>

namespace tovix::pal {

class UsbEventWait {
 public:
  UsbEventWait();
  ~UsbEventWait();
  UsbEventWait(const UsbEventWait&) = delete;
  UsbEventWait& operator=(const UsbEventWait&) = delete;

  // False when the system gave no means of waking: without it a transfer finished elsewhere is never told.
  bool usable() const;
  // Ends a wait, now or the next one; any thread may call it.
  void wake();
  // Waits, outside every lock, until the device has events for libusb, wake() is called, or 100 ms pass (a
  // transfer's time-out is among libusb's events). True when woken by wake(). Where libusb's own wait is the only
  // one (Windows), the events that ended it are handled inside the wait.
  bool wait(libusb_context* context);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tovix::pal
