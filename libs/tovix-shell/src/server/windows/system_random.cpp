#include "server/system_random.hpp"

#include <windows.h>

#include <bcrypt.h>
#include <fmt/format.h>

namespace tovix::shell {

Result<void> fill_from_system_random(std::span<unsigned char> out) {
  // The system's preferred generator needs no algorithm handle opened first.
  const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), ULONG(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    return fail("random_unavailable", fmt::format("BCryptGenRandom failed: NTSTATUS 0x{:08x}", ULONG(status)));
  return {};
}

}  // namespace tovix::shell
