/*
 * Reports a desktop session when DISPLAY is set and not empty.
 */
#include "launcher/desktop_session.hpp"

#include <cstdlib>

namespace tovix::shell {

bool desktop_session_present() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

}  // namespace tovix::shell
