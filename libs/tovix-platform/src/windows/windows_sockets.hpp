#pragma once
// Windows Sockets serve a process once it has asked for them (WSAStartup).

namespace tovix::platform {

// Asks once per process; the request is never given back, as sockets may live until the process ends. False when
// the system refused it (WSAGetLastError says why).
bool start_windows_sockets();

}  // namespace tovix::platform
