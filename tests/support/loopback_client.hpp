#pragma once
// A blocking TCP client for attack tests and benches over loopback: bound to a source address of 127/8, so that
// one process can stand for several hosts (127.0.0.2 the attacker, 127.0.0.3 the honest phone, ...).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tovix::testing {

// Connected to 127.0.0.1:`port` from `source`, reads and writes giving up after two seconds; -1 on failure.
// `receive_buffer` > 0 shrinks the receive buffer first (a reader that takes little at a time); `segment_size` > 0
// asks for segments that small, so that the server's send buffer, which the system sizes by the segment, stays
// small too and an unread answer fills it at once.
inline int connect_from(const char* source, std::uint16_t port, int receive_buffer = 0, int segment_size = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (segment_size > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment_size, sizeof segment_size);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An attacking host: keeps `count` live connections from `source`, each opened with `opening`. A connection is live
// while the server holds it, an answered one that the server lingers on included (it shut its side and still takes
// what we send: a probe byte each round tells). One the server let go of is replaced at once but kept open three
// seconds more, as a peer that never closes would. `live` counts the live ones; `churn` closes each as soon as it
// is open instead.
struct Holding {
  std::string_view opening;
  int receive_buffer = 0;
  bool churn = false;
  int segment_size = 0;
};
inline void hold_connections(const std::atomic<bool>& running, const char* source, std::uint16_t port,
                             std::size_t count, Holding how, std::atomic<int>* live = nullptr) {
  using Clock = std::chrono::steady_clock;
  struct Open {
    int fd;
    std::optional<Clock::time_point> finished;
  };
  std::vector<Open> open;
  while (running) {
    const auto now = Clock::now();
    for (Open& c : open) {
      pollfd watched{c.fd, POLLRDHUP, 0};
      if (c.finished || ::poll(&watched, 1, 0) <= 0) continue;
      const bool reset = (watched.revents & (POLLERR | POLLHUP)) != 0;
      if (reset || (::send(c.fd, "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        c.finished = now;
        if (live) --*live;
      }
    }
    std::erase_if(open, [&](const Open& c) {
      if (!c.finished || now - *c.finished < std::chrono::seconds(3)) return false;
      ::close(c.fd);
      return true;
    });
    std::size_t alive = std::count_if(open.begin(), open.end(), [](const Open& c) { return !c.finished; });
    for (; running && alive < count && open.size() < 4 * count; ++alive) {
      const int fd = connect_from(source, port, how.receive_buffer, how.segment_size);
      if (fd < 0) break;
      send_all(fd, how.opening);
      if (how.churn) {
        ::close(fd);
        continue;
      }
      open.push_back({fd, std::nullopt});
      if (live) ++*live;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(how.churn ? 5 : 20));
  }
  for (const Open& c : open) ::close(c.fd);
}

}  // namespace tovix::testing
