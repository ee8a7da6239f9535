/*
 * Requests Windows Sockets 2.2 on the first call; later calls repeat that answer.
 */
#include "windows/windows_sockets.hpp"

#include <winsock2.h>

namespace tovix::platform {

bool start_windows_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace tovix::platform
