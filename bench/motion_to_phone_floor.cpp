// The floor of motion_to_phone_bench: the least any program can do between the mouse and the phone. On one thread
// it reads the X server's raw motion (XInput2 raw events on the root window, as the capture reads them) and sends
// each batch it read to the phone as one touch report of the program's size, with a plain libusb_control_transfer,
// with nothing in between.
//
//   motion_to_phone_floor --hid-id N [--raised]
//
// Registers a touch device under HID id N on the accessory on the bus (the emulated phone, when run with its bus's
// LD_PRELOAD and UMOCKDEV_DIR) and reads the display DISPLAY names. It listens to raw motion only while switched on:
// the lines "on" and "off" on its standard input switch it, and each is answered "ok" once the server has it; the
// end of its input ends it. It prints {"ready":true} once it can. --raised gives its thread the priority the
// program gives its own hot threads. With TOVIX_HOP_STAMPS it stamps the read of each batch and the transfer's
// start and end, as the program stamps its own hops.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "accessory_hid.hpp"
#include "floor_args.hpp"
#include "tovix/base/hop_stamps.hpp"

namespace {

using tovix::hop_stamps::Hop;
using tovix::hop_stamps::stamp;

constexpr std::int64_t kFull = 32767;  // a touch report's coordinates run 0 .. 32767

// Raw motion on the root window, or nothing; in force once the server has answered.
void listen(Display* display, bool on) {
  std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
  if (on) XISetMask(bits.data(), XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
}

// The relative x of every raw motion event waiting, and how many there were.
std::pair<double, int> read_motion(Display* display, int xi_opcode) {
  double dx = 0;
  int samples = 0;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode || !XGetEventData(display, cookie)) continue;
    if (cookie->evtype == XI_RawMotion) {
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      if (raw->valuators.mask_len > 0 && XIMaskIsSet(raw->valuators.mask, 0)) dx += raw->raw_values[0];
      ++samples;
    }
    XFreeEventData(display, cookie);
  }
  return {dx, samples};
}

// One finger on contact 0 at (x, the middle), the program's report: tip, contact, x and y (32-bit), the count.
std::array<unsigned char, 11> touch_report(std::int64_t x) {
  const auto ux = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x, 0, kFull));
  const std::uint32_t uy = kFull / 2;
  return {1,
          0,
          static_cast<unsigned char>(ux),
          static_cast<unsigned char>(ux >> 8),
          static_cast<unsigned char>(ux >> 16),
          static_cast<unsigned char>(ux >> 24),
          static_cast<unsigned char>(uy),
          static_cast<unsigned char>(uy >> 8),
          static_cast<unsigned char>(uy >> 16),
          static_cast<unsigned char>(uy >> 24),
          1};
}

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  const std::uint16_t hid_id = tovix_bench::floor_args(argc, argv, "motion floor").hid_id;
  Display* display = XOpenDisplay(nullptr);
  int xi_opcode = 0;
  int first_event = 0;
  int first_error = 0;
  int major = 2;
  int minor = 2;
  if (display == nullptr || !XQueryExtension(display, "XInputExtension", &xi_opcode, &first_event, &first_error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    std::fprintf(stderr, "motion floor: no X server with XInput2\n");
    return 1;
  }
  libusb_context* context = nullptr;
  if (libusb_init(&context) < 0) return 1;
  libusb_device_handle* phone = tovix_bench::open_accessory(context, hid_id, tovix::pal::HidDeviceKind::Touch,
                                                            "motion floor");
  if (phone == nullptr) return 1;
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);

  std::int64_t x = kFull / 2;
  std::string line;
  std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display), POLLIN, 0}, pollfd{STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // Events already read into Xlib's queue wake no poll.
    if (XPending(display) == 0 && poll(fds.data(), fds.size(), -1) < 0) break;
    if (const auto [dx, samples] = read_motion(display, xi_opcode); samples > 0) {
      stamp(Hop::motion_flushed);
      x += static_cast<std::int64_t>(dx);
      auto report = touch_report(x);
      stamp(Hop::transfer_start);
      const int sent = tovix_bench::send_hid_event(phone, hid_id, report.data(), report.size());
      stamp(Hop::transfer_out);
      if (sent < 0) std::fprintf(stderr, "motion floor: send failed: %s\n", libusb_error_name(sent));
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
    fds[1].revents = 0;
    char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) break;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == "on" || line == "off") listen(display, line == "on");
    std::printf("ok\n");
    std::fflush(stdout);
    line.clear();
  }
  libusb_close(phone);
  libusb_exit(context);
  XCloseDisplay(display);
  return 0;
}
