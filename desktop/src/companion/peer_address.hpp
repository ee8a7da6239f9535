#pragma once
// A phone's socket address as the companion socket saw it: IPv4 or IPv6 with port. Two addresses are the same peer
// when family, address and port agree, and for IPv6 also flow information and scope id.

#include <sys/socket.h>

#include <string>

namespace tovix_lib::cursor_link {

class PeerAddress {
 public:
  PeerAddress() = default;
  // Copies what the system wrote; an address of another family is kept but never equal to anything.
  PeerAddress(const sockaddr* address, socklen_t length);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }

  // "a.b.c.d:port", or "[v6]:port".
  std::string text() const;

  bool operator==(const PeerAddress& other) const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace tovix_lib::cursor_link
