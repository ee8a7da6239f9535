#include "usb_event_wait.hpp"

#include <atomic>

namespace tovix::pal {

// libusb on Windows waits on its own event objects and gives out no descriptors to poll: the wait is its event
// handling with the bound as time-out, which libusb_interrupt_event_handler ends early.
struct UsbEventWait::State {
  std::atomic<bool> woken{false};
  std::atomic<libusb_context*> context{nullptr};
};

UsbEventWait::UsbEventWait() : state_(std::make_unique<State>()) {}
UsbEventWait::~UsbEventWait() = default;

bool UsbEventWait::usable() const { return true; }

void UsbEventWait::wake() {
  state_->woken = true;
  if (libusb_context* context = state_->context.load()) libusb_interrupt_event_handler(context);
}

bool UsbEventWait::wait(libusb_context* context) {
  state_->context = context;
  if (!state_->woken.load()) {
    timeval bound{0, 100'000};
    libusb_handle_events_timeout_completed(context, &bound, nullptr);
  }
  return state_->woken.exchange(false);
}

}  // namespace tovix::pal
