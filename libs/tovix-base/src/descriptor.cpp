/*
 * Replaces a held descriptor and writes whole buffers, continuing after partial writes.
 */
#include "tovix/base/descriptor.hpp"

#include <cerrno>
#include <cstddef>

#include "descriptor_system.hpp"

namespace tovix {

void Descriptor::reset(int fd) {
  // Resetting to the descriptor already held must not close it.
  if (fd_ >= 0 && fd_ != fd) close_descriptor(fd_);
  fd_ = fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::int64_t n = write_once(fd, bytes.data(), bytes.size());
    // An interrupted write took nothing, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_os("write_failed", errno);
    if (n == 0) return fail_os("write_failed", ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace tovix
