#include "server/native_socket.hpp"

#include <winsock2.h>

#include <windows.h>

namespace tovix::shell {

// Winsock's sockets are inheritable unless made otherwise, and the browser is started inheriting handles.
void keep_from_children(NativeSocket socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(SOCKET(socket)), HANDLE_FLAG_INHERIT, 0);
}

void close_native_socket(NativeSocket socket) { ::closesocket(SOCKET(socket)); }

}  // namespace tovix::shell
