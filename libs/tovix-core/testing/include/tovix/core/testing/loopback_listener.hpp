#pragma once
// For the tests' raw servers: a listening TCP socket on 127.0.0.1 at a free port, and a server on it that hands
// each connection it takes to the test's own code.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace tovix::api::testing {

// The socket, with its port in `port`.
inline int listen_loopback(std::uint16_t& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
    const int error = errno;
    ::close(listener);
    throw std::system_error(error, std::generic_category(), "a loopback listener");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// Reads `fd` into `head` up to the end of a request head (the tests send no bodies); false when the peer closed or
// the read failed first.
inline bool read_head(int fd, std::string& head) {
  char chunk[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

// Takes the connections to its port one at a time on a thread of its own and hands each to `serve`, which closes
// it; ending the server closes the listener and waits for the connection being served.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int fd)> serve)
      : listener_(listen_loopback(port_)), serve_(std::move(serve)), thread_([this] { take_connections(); }) {}
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void take_connections() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      serve_(fd);
    }
  }

  std::uint16_t port_ = 0;
  int listener_;
  std::function<void(int fd)> serve_;
  std::thread thread_;
};

}  // namespace tovix::api::testing
