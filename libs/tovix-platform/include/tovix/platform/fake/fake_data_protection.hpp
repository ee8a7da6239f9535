#pragma once
// Data protection for tests: a reversible scrambling (so a sealed secret never shows in clear in a file) with
// failures on demand.

#include <atomic>

#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {

class FakeDataProtection final : public DataProtection {
 public:
  Result<Bytes> protect(std::span<const std::uint8_t> plain) override;
  Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) override;

  void fail_protect(bool on) { fail_protect_ = on; }
  void fail_unprotect(bool on) { fail_unprotect_ = on; }

 private:
  std::atomic<bool> fail_protect_{false};
  std::atomic<bool> fail_unprotect_{false};
};

}  // namespace tovix::platform
