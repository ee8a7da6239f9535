/*
 * Blocks the event thread in one poll over an eventfd and libusb's descriptors, so that another
 * thread can end the wait by writing to the eventfd. The eventfd is a counter, so a wake sent
 * before the wait starts still ends it.
 */
#include "usb_event_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tovix::pal {

struct UsbEventWait::State {
  State() : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  const int wake_fd;
};

UsbEventWait::UsbEventWait() : state_(std::make_unique<State>()) {}
UsbEventWait::~UsbEventWait() = default;

bool UsbEventWait::usable() const { return state_->wake_fd >= 0; }

void UsbEventWait::wake() {
  const std::uint64_t one = 1;
  (void)!::write(state_->wake_fd, &one, sizeof one);
}

bool UsbEventWait::wait(libusb_context* context) {
  const libusb_pollfd** fds = libusb_get_pollfds(context);
  std::vector<pollfd> polled{{state_->wake_fd, POLLIN, 0}};
  for (std::size_t i = 0; fds != nullptr && fds[i] != nullptr; ++i) polled.push_back({fds[i]->fd, fds[i]->events, 0});
  libusb_free_pollfds(fds);
  // A transfer's time-out is libusb's timer descriptor among these; 100 ms bounds the wait in any case.
  (void)::poll(polled.data(), polled.size(), 100);
  if ((polled[0].revents & POLLIN) == 0) return false;
  // The read resets the counter to zero, so several wakes before this point count as one.
  std::uint64_t woken = 0;
  (void)!::read(state_->wake_fd, &woken, sizeof woken);
  return true;
}

}  // namespace tovix::pal
