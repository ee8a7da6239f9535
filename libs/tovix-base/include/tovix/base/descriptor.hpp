#pragma once
// An open file descriptor that closes itself, and the one whole write to a descriptor.

#include <string_view>
#include <utility>

#include "tovix/base/error.hpp"

namespace tovix {

// Owns one descriptor (or none, -1) and closes it when it goes or is replaced.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; this one then holds none.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds and takes `fd` in its place.
  void reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of `bytes`, looping over short writes and interruptions. Errors: "write_failed" with the system's
// text and number; a write that takes nothing counts as ENOSPC.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace tovix
