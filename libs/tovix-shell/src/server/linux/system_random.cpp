#include "server/system_random.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/random.h>

namespace tovix::shell {

Result<void> fill_from_system_random(std::span<unsigned char> out) {
  // Straight from the kernel: OpenSSL's random generator would load its configuration first, on the way to the
  // browser's start.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail("random_unavailable", std::string("getrandom failed: ") + std::strerror(errno));
    filled += std::size_t(got);
  }
  return {};
}

}  // namespace tovix::shell
