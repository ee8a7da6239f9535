// The mouse of motion_to_phone_bench: relative motion made by the X server's XTEST extension on the display DISPLAY
// names, as a mouse's own motion comes in, each stamped on the wall clock the moment it is sent.
//
//   xtest_motion
//
// Prints {"ready":true} once it holds the display. Then each line "K MS DX" on its standard input makes K motions of
// DX counts along x, one every MS milliseconds, and is answered by one line {"at":[...]}: the wall-clock time of each
// motion in milliseconds since 1970, taken just before its request goes to the server. The end of its input ends
// it.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main() {
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (display == nullptr || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "xtest_motion: no X server with XTEST\n");
    return 1;
  }
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    int count = 0;
    double every_ms = 0;
    int dx = 0;
    if (!(in >> count >> every_ms >> dx) || count < 0) {
      std::fprintf(stderr, "xtest_motion: \"K MS DX\", not \"%s\"\n", line.c_str());
      return 2;
    }
    std::string at;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(start + std::chrono::duration<double, std::milli>(every_ms * i));
      const auto wall = std::chrono::system_clock::now().time_since_epoch();
      XTestFakeRelativeMotionEvent(display, dx, 0, CurrentTime);
      XFlush(display);
      at += (i ? "," : "") + std::to_string(std::chrono::duration<double, std::milli>(wall).count());
    }
    XSync(display, False);
    std::printf("{\"at\":[%s]}\n", at.c_str());
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
