// The early window's listening socket, made with Windows Sockets alone. An Asio acceptor ties its socket to its
// io_context's completion port, and only a system that can replace a handle's completion information lets it go
// again (Wine cannot): the shell's own io_context must be the first to take this socket.

#include <winsock2.h>

#include <windows.h>

#include <string>
#include <system_error>

#include "launcher/early_window_parts.hpp"
#include "tovix/base/log.hpp"

namespace tovix::shell {

namespace {

Error bind_failure(std::uint16_t port, int code) {
  return Error{"shell_bind_failed",
               "bind 127.0.0.1:" + std::to_string(port) + ": " + std::system_category().message(code)};
}

Result<LoopbackListener> listen_on(std::uint16_t port) {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return std::unexpected(bind_failure(port, WSANOTINITIALISED));
  // Not inherited by the browser, which would keep the port taken after us; and no other socket may share the port.
  SOCKET socket = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return std::unexpected(bind_failure(port, ::WSAGetLastError()));
  BOOL exclusive = TRUE;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof(exclusive)) != 0 ||
      ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket, SOMAXCONN) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int code = ::WSAGetLastError();
    ::closesocket(socket);
    return std::unexpected(bind_failure(port, code));
  }
  return LoopbackListener{.socket = std::intptr_t(socket), .port = ::ntohs(address.sin_port)};
}

}  // namespace

Result<LoopbackListener> bind_loopback(std::uint16_t preferred_port) {
  if (preferred_port != 0) {
    auto bound = listen_on(preferred_port);
    if (bound) return bound;
    tovix::log::emit("tovix_shell::server", tovix::log::Level::info, "shell: the port is taken; using a free one",
                     {{"port", preferred_port}, {"error", bound.error().message}});
  }
  return listen_on(0);
}

}  // namespace tovix::shell
